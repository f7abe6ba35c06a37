// chipchk --pin-test: the programmer's lines set one at a time, each named with its level
// and its pin in the 28-pin socket, for a meter or an LED on the empty socket; then the
// data latch read back through the serial reader, each line alone, for lines stuck or
// shorted together.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/verdict.h"

[[nodiscard]] Verdict PinTest();

// The latch's patterns of the automatic part: each line alone high, then each alone low.
inline constexpr int kLatchPatterns = 16;
std::array<uint8_t, kLatchPatterns> LatchPatterns();
// What the data lines read back as, pattern by pattern, says of them: one English phrase
// per line stuck or pair shorted ("D2 (socket pin 13) stuck at 0"); empty when every line
// reads back as latched.
std::vector<std::string> DataLineFaults(const std::array<uint8_t, kLatchPatterns>& read_back);
