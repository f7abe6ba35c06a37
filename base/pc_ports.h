// The PC's port addresses a trace holds: the two printer ports' bases (data +0, status +1,
// control +2), timer channel 0 and the interrupt controller's command port. The machine
// routes by them, lptburn-vcd reads a trace by them.
#pragma once

#include <cstdint>

inline constexpr uint16_t kLpt1Base = 0x378;
inline constexpr uint16_t kLpt2Base = 0x278;
// LPT1's first: the order detection probes them and a BIOS table lists them.
inline constexpr uint16_t kLptBases[2] = {kLpt1Base, kLpt2Base};

// "LPT1" or "LPT2" for a printer port's base.
constexpr const char* LptName(uint16_t base) { return base == kLpt1Base ? "LPT1" : "LPT2"; }

inline constexpr uint16_t kTimerChannel0Port = 0x40;
inline constexpr uint16_t kPicCommandPort = 0x20;
inline constexpr uint8_t kEndOfInterrupt = 0x20;
// Reload 0 written to channel 0 counts 65536, the BIOS's 18.2 Hz.
inline constexpr uint32_t kStandardReload = 65536;
