// A trace file taken apart into its runs: each starts at its `# run` line (accesses before
// the first such line, from a tool that wrote none, make a run of their own). Every line is
// checked, and time must never go back inside a run: two runs appended without a run line
// between them cannot be told apart and are refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/trace_line.h"

struct TraceRun {
  uint64_t line = 0;  // its run line's number; 0 for accesses before any run line
  bool has_header = false;
  bool header_read = false;  // the run line's fields read as the tools write them
  trace_line::Run header;
  uint64_t accesses = 0;
  uint64_t first_ns = 0;
  uint64_t last_ns = 0;
  uint16_t base = 0;  // the port whose control latch took a command; 0 for none
};

inline constexpr uint64_t kLastRun = 0;
inline constexpr uint64_t kNoRun = UINT64_MAX;

struct TraceRuns {
  std::vector<TraceRun> runs;
  // The accesses of the run `keep` named (counted from 1; kLastRun, or kNoRun for none).
  std::vector<trace_line::Access> kept;
};

// Reads every line from `lines`. False, with the reason in `error`, for a line that is no
// trace line or a time that goes back inside a run; a read error stops the reading
// (lines.Error()).
bool ReadRuns(trace_line::LineReader& lines, uint64_t keep, TraceRuns& trace, std::string& error);

// The runs as --list shows them: a heading, then a line a run.
std::string ListRuns(const std::vector<TraceRun>& runs);

// "chipput 27256 image.bin" as the run line gave it (each word quoted where it needs it).
std::string CommandOf(const TraceRun& run);
