// The simulated programmer's descriptor: sim:TYPE:FILE[:OPTIONS].
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/chip_types.h"

// A line held at one level whatever drives it: a short to ground or to the supply, or a
// broken trace whose input floats there.
struct StuckLine {
  uint8_t line = 0;
  uint8_t level = 0;
  bool operator==(const StuckLine&) const = default;
};

struct SimOptions {
  static constexpr int kMinPulses = 1;
  static constexpr int kMaxPulses = 30;
  static constexpr uint8_t kDataLines = 8;
  int pulses = 1;
  std::set<uint16_t> stuck;
  std::set<uint16_t> weak;
  std::set<uint16_t> unplug;
  bool nochip = false;
  // The physical faults between the programmer and the chip.
  std::optional<StuckLine> dline;
  std::optional<StuckLine> aline;
  bool novpp = false;
  std::set<uint16_t> flaky;
};

struct SimDescriptor {
  // The chip type in the socket, a row of the tools' own table.
  ChipTypeRow chip = kChipTypes[0];
  std::string file;
  SimOptions options;
};

// Parses the text after "sim:". On failure returns false with a one-line reason.
bool ParseSimDescriptor(std::string_view text, SimDescriptor& out, std::string& error);
