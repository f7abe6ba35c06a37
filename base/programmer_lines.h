// The programmer's eight control lines, numbered as its control latch takes them, and the
// printer-port control bits that latch a command and the data: the tools drive them, the
// simulator obeys them, lptburn-vcd names them.
#pragma once

#include <cstdint>

// Names ending in _N are active low.
inline constexpr uint8_t A12 = 0;
inline constexpr uint8_t A13 = 1;
inline constexpr uint8_t A14_PGM = 2;
inline constexpr uint8_t VPP_N = 3;
inline constexpr uint8_t OE_N = 4;
inline constexpr uint8_t CE_N = 5;
inline constexpr uint8_t COUNT = 6;
inline constexpr uint8_t RESET = 7;
inline constexpr int kLineCount = 8;

// Each line's name by its number.
inline constexpr const char* kLineNames[kLineCount] = {"A12",  "A13",  "A14_PGM", "VPP_N",
                                                       "OE_N", "CE_N", "COUNT",   "RESET"};

// The control register's bit whose rising edge latches the data register into the data
// latch (strobe), and the one whose rising edge latches a command (auto-feed). A command
// byte is the line times two plus its level.
inline constexpr uint8_t kStrobeBit = 0x01;
inline constexpr uint8_t kAutoFeedBit = 0x02;
// The control value that latches a command; the probe never writes it.
inline constexpr uint8_t kControlLatch = 0x03;
