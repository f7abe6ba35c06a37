// The pulse engine: the timer tick routine that gives each byte its program pulse, up to
// 24 verify windows and the over-program pulse, and the timer set-up around it.
#pragma once

#include <atomic>
#include <cstdint>

#include "pc/machine/timer.h"

// 0 byte requested by the main flow; 1..24 pulse on, next verify window; 25 idle, the
// main flow owns the programmer; 26..97 over-program pulse, ticks left + 25.
inline constexpr uint8_t kPulseStart = 0;
inline constexpr uint8_t kPulseIdle = 25;
inline constexpr uint8_t kPulseWindows = 24;

// Shared by the main flow and the tick routine without a lock: whoever finds it at 25
// (main) or not at 25 (tick) owns the programmer. Atomic so each side always sees the
// other's latest write.
extern std::atomic<uint8_t> PulseCounter;
// SettleWait's counter; the tick routine and the main flow never use it at once.
extern volatile uint8_t WorkByte;
extern InterruptHandler SavedTimerVector;

// Reload = 1190000 / rate (0: reload 0, the standard 18.2 Hz). Rates whose reload does
// not fit 16 bits (1 to 18, negatives) are a range check error 201.
void SetTimerRate(int16_t rate);
// The period of the engine's ticks, in nanoseconds.
uint64_t EngineTickNs();
// The caller has set PulseCounter to 25.
void StartPulseEngine();
// The verify windows the last byte was given: the one at which it verified, or all 24.
uint8_t WindowsOfLastByte();
void StopPulseEngine();
bool PulseEngineInstalled();  // Writing.engine_installed

// Vector 8 routines: one step of the state machine, then the end of interrupt.
void PulseTickCe();
void PulseTickPgm();

// The uncalibrated wait between enabling the chip's outputs and sampling the compare bit.
void SettleWait();

// The line and compare operations a step uses, so a step can run without a timer.
struct PulseOps {
  void (*set_line)(uint8_t line, uint8_t level);
  uint8_t (*read_compare_bit)();
};
// One tick's step for the 27256 (pulse on CE_N) and for the 27128/2764 (pulse on PGM).
void PulseStepCe(const PulseOps& ops);
void PulseStepPgm(const PulseOps& ops);
