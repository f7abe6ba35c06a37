// A port trace as a value change dump (IEEE 1364 VCD): the programmer's control lines,
// address counter, data latch and status bits as the trace shows them driven and read,
// and the timer's reload and end-of-interrupt ticks, for GTKWave or PulseView.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

struct VcdResult {
  bool ok = false;
  uint16_t base = 0;  // the port decoded; 0 when none answered
  std::string error;  // the first unreadable line, when !ok
};

// kBits: every signal on 1-bit wires (the counter, latch and reload a wire a bit, NAME[n]),
// which GTKWave and Debian's sigrok-cli (PulseView) both load; kVectors: those three as
// one vector wire each, for GTKWave.
enum class VcdForm { kBits, kVectors };

// Reads trace lines from `in` and writes the dump to `out`. The port decoded is the one
// whose control latch took commands (the other port's probe stays out).
VcdResult TraceToVcd(std::istream& in, std::ostream& out, VcdForm form = VcdForm::kBits);
