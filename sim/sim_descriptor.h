// The simulated programmer's descriptor: sim:TYPE:FILE[:OPTIONS].
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

enum class SocketChip { k27256, k27128, k2764 };

uint32_t SocketChipSize(SocketChip chip);
const char* SocketChipName(SocketChip chip);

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
  SocketChip chip = SocketChip::k27256;
  std::string file;
  SimOptions options;
};

// Parses the text after "sim:". On failure returns false with a one-line reason.
bool ParseSimDescriptor(std::string_view text, SimDescriptor& out, std::string& error);
