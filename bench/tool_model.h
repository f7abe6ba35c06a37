// The least a tool's run on a simulated 27256 can cost: the same port accesses in the same
// order against a minimal register model of the programmer, virtual time and timer ticks
// kept as the stand-in PC keeps them, and one console write per progress field and per
// line. The benchmarks hold each tool's whole run against it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool_model {

enum class Tool { kChipchk, kChipget, kChipput };

struct Access {
  bool out;
  uint16_t port;
  uint8_t value;
};

struct Run {
  Tool tool;
  // chipchk and chipget read this chip; chipput programs it (32768 bytes, in memory).
  std::vector<uint8_t>* chip;
  // chipput reads its image from here; chipget saves what it read there.
  std::string image_path;
  int console_fd;
  // When set, every access is recorded (to hold the model against a tool's trace).
  std::vector<Access>* record = nullptr;
};

// Runs the tool's whole operation; returns its exit code (0 when all went well) and
// counts the port accesses made.
int RunModel(const Run& run, uint64_t& accesses);

// The accesses of a trace file, in order.
std::vector<Access> ReadTraceAccesses(const std::string& path);
// Where two access lists first differ (status reads compared in bits 6 and 7 only, as the
// simulator's other status bits are noise); the common length when one ends first, and
// -1 when they are the same.
long FirstDifference(const std::vector<Access>& a, const std::vector<Access>& b);

}  // namespace tool_model
