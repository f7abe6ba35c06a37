// The simulated programmer's descriptor: sim:TYPE:FILE[:OPTIONS].
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "base/chip_types.h"

struct SimOptions {
  static constexpr int kMinPulses = 1;
  static constexpr int kMaxPulses = 30;
  int pulses = 1;
  std::set<uint16_t> stuck;
  std::set<uint16_t> weak;
  std::set<uint16_t> unplug;
  bool nochip = false;
};

struct SimDescriptor {
  // The chip type in the socket, a row of the tools' own table.
  ChipTypeRow chip = kChipTypes[0];
  std::string file;
  SimOptions options;
};

// Parses the text after "sim:". On failure returns false with a one-line reason.
bool ParseSimDescriptor(std::string_view text, SimDescriptor& out, std::string& error);
