// Timer channel 0 (port 0x40), its interrupt (vector 8) and the interrupt controller's
// end of interrupt (port 0x20), as the write tool's pulse engine uses them.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/pc_ports.h"
#include "pc/machine/realtime.h"

using InterruptHandler = void (*)();

inline constexpr uint8_t kTimerVector = 8;

InterruptHandler GetVector(uint8_t n);
void SetVector(uint8_t n, InterruptHandler handler);
// Keep ticks out; a tick that falls due meanwhile is held (one at most) until enabled.
void DisableInterrupts();
void EnableInterrupts();
// The main flow's idle wait (think of HLT): returns after the next tick has been handled.
void WaitForInterrupt();
// The same, until the tick routine has left `byte` at `value` (at once when it holds it):
// on the real clock one sleep that only that tick ends, not a wake-up for every tick.
void WaitForInterruptsUntil(const std::atomic<uint8_t>& byte, uint8_t value);
// Returns after `ms` milliseconds; timer ticks go on meanwhile.
void DelayMs(uint16_t ms);

namespace timer {

inline constexpr uint16_t kChannel0Port = kTimerChannel0Port;
using ::kEndOfInterrupt;
using ::kPicCommandPort;
inline constexpr uint32_t kInputClockHz = 1193182;

// Standard rate, BIOS handler in vector 8, interrupts enabled, nothing in service; the
// timer and the interrupt controller attached to the bus, the timer keeping virtual time.
void Reset();
// The count the channel divides its input clock by: 1 to 65536.
uint32_t Reload();
uint64_t TickPeriodNs();
// Ticks the BIOS handler has counted.
uint32_t BiosTicks();
// Real clock: the tick thread that delivers vector 8, and whether it got real-time
// priority.
void StartRealTicks();
void StopRealTicks();
// The process's end: StopRealTicks, unless the tick thread does not leave its loop within a
// second (held by a debugger, stopped alone); then it is left to end with the process, which
// is not held up by it.
void EndRealTicks();
// Whether the tick thread runs: without it there is no priority to speak of.
bool RealTicksRunning();
bool RealTimePriority();
// Who granted it and how high, or why nobody did.
const realtime::Grant& TickThreadGrant();
// Ticks of a fast rate that came more than a quarter period late, and the latest of them.
uint32_t LateTicks();
uint64_t LatestTickNs();
// Counts them afresh from now: each chip of a batch is timed on its own.
void ResetLateTicks();
// Virtual clock: lets `ns` pass, delivering each tick that falls due at its own moment.
void AdvanceVirtual(uint64_t ns);

}  // namespace timer
