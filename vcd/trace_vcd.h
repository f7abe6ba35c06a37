// A port trace as a value change dump (IEEE 1364 VCD): the programmer's control lines,
// address counter, data latch and status bits as the trace shows them driven and read,
// and the timer's reload and end-of-interrupt ticks, for GTKWave or PulseView.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/trace_line.h"

using TraceAccess = trace_line::Access;

// A trace read whole and found fit for a dump.
struct DecodedTrace {
  std::vector<TraceAccess> accesses;
  uint16_t base = 0;  // the port decoded
};

// kBits: every signal on 1-bit wires (the counter, latch and reload a wire a bit, NAME[n]),
// which GTKWave and Debian's sigrok-cli (PulseView) both load; kVectors: those three as
// one vector wire each, for GTKWave.
enum class VcdForm { kBits, kVectors };

// Reads every trace line from `lines`. The port decoded is the one whose control latch took
// commands (the other port's probe stays out). False, with the reason in `error`, for a
// line that is no trace line or a trace where no port took a command; a read error stops
// the reading (lines.Error()).
bool ReadTrace(trace_line::LineReader& lines, DecodedTrace& trace, std::string& error);

// The dump of a trace that ReadTrace took.
void WriteVcd(const DecodedTrace& trace, std::ostream& out, VcdForm form = VcdForm::kBits);
