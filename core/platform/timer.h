// Timer channel 0 (port 0x40) and the interrupt controller's end of interrupt (port 0x20).
#pragma once

#include <cstdint>

namespace timer {

inline constexpr uint16_t kChannel0Port = 0x40;
inline constexpr uint16_t kPicCommandPort = 0x20;
inline constexpr uint8_t kEndOfInterrupt = 0x20;
inline constexpr uint32_t kInputClockHz = 1193182;

void Reset();
void PortWrite(uint16_t port, uint8_t value);
uint8_t PortRead(uint16_t port);
// The count the channel divides its input clock by: 1 to 65536.
uint32_t Reload();
// Virtual clock: deliver the ticks that fall due up to `ns`.
void RunTicksUntil(uint64_t ns);

}  // namespace timer
