// A port trace as a value change dump (IEEE 1364 VCD): the programmer's control lines,
// address counter, data latch and status bits as the trace shows them driven and read,
// and the timer's reload and end-of-interrupt ticks, for GTKWave or PulseView.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

struct TraceAccess {
  uint64_t ns;
  bool out;
  uint16_t port;
  uint8_t value;
};

// A trace read whole and found fit for a dump.
struct DecodedTrace {
  std::vector<TraceAccess> accesses;
  uint16_t base = 0;  // the port decoded
};

// kBits: every signal on 1-bit wires (the counter, latch and reload a wire a bit, NAME[n]),
// which GTKWave and Debian's sigrok-cli (PulseView) both load; kVectors: those three as
// one vector wire each, for GTKWave.
enum class VcdForm { kBits, kVectors };

// Reads every trace line from `in`. The port decoded is the one whose control latch took
// commands (the other port's probe stays out). False, with the reason in `error`, for a
// line that is no trace line or a trace where no port took a command.
bool ReadTrace(std::istream& in, DecodedTrace& trace, std::string& error);

// The dump of a trace that ReadTrace took.
void WriteVcd(const DecodedTrace& trace, std::ostream& out, VcdForm form = VcdForm::kBits);
