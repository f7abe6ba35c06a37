// The simulated programmer's descriptor: sim:TYPE:FILE[:OPTIONS].
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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
  bool operator==(const SimOptions&) const = default;
};

// One option as the descriptor gives it, and the chip it applies to: `@K` at its end names
// chip K of a series, none applies to every chip (0).
struct SimOptionItem {
  std::string text;
  uint32_t chip = 0;
  bool operator==(const SimOptionItem&) const = default;
};

struct SimDescriptor {
  // The chip type in the socket, a row of the tools' own table.
  ChipTypeRow chip = kChipTypes[0];
  // The first chip's file: the pattern with `%N` made 1.
  std::string file;
  // FILE as given; holding `%N` it names a series of chips, one file each.
  std::string file_pattern;
  // The first chip's options.
  SimOptions options;
  std::vector<SimOptionItem> items;
};

// The mark in a chip file's name that a series replaces with the chip's number.
inline constexpr std::string_view kChipNumberMark = "%N";

// Parses the text after "sim:". On failure returns false with a one-line reason.
bool ParseSimDescriptor(std::string_view text, SimDescriptor& out, std::string& error);
// Chip `chip`'s file (counted from 1): every `%N` of the pattern replaced by its number.
std::string ChipFileOf(const SimDescriptor& descriptor, uint32_t chip);
// The options that apply to chip `chip`: those for every chip, then its own (`@K`).
SimOptions OptionsOfChip(const SimDescriptor& descriptor, uint32_t chip);
