// The 28-pin JEDEC socket the three chip types share: which pin carries each data line,
// each address line and each of the programmer's control lines, as the explanations of a
// failed chip and the pin test name them.
#pragma once

#include <cstdint>

#include "base/programmer_lines.h"

inline constexpr int kSocketPins = 28;
inline constexpr int kDataBits = 8;
// A27256 has A0-A14; a 27128 stops at A13 and a 2764 at A12.
inline constexpr int kAddressBits = 15;

// D0-D7 (the datasheets' O0-O7): pins 11-13 and 15-19, around ground at 14.
inline constexpr uint8_t kDataPins[kDataBits] = {11, 12, 13, 15, 16, 17, 18, 19};
// A0-A14. Pin 26 is A13 (no connection on a 2764) and pin 27 is A14 on a 27256, the
// program pin PGM on a 27128 or 2764.
inline constexpr uint8_t kAddressPins[kAddressBits] = {10, 9,  8,  7,  6, 5,  4, 3,
                                                       25, 24, 21, 23, 2, 26, 27};
inline constexpr uint8_t kVppPin = 1;
inline constexpr uint8_t kCePin = 20;
inline constexpr uint8_t kOePin = 22;
inline constexpr uint8_t kGroundPin = 14;
inline constexpr uint8_t kSupplyPin = 28;
inline constexpr uint8_t kProgramPin = 27;

// The socket pin a control line reaches; 0 for the lines that stay on the programmer's
// board (COUNT and RESET drive its address counter, whose outputs are A0-A11).
constexpr uint8_t SocketPinOfLine(uint8_t line) {
  switch (line) {
    case A12:
      return kAddressPins[12];
    case A13:
      return kAddressPins[13];
    case A14_PGM:
      return kProgramPin;
    case VPP_N:
      return kVppPin;
    case OE_N:
      return kOePin;
    case CE_N:
      return kCePin;
    default:
      return 0;
  }
}
