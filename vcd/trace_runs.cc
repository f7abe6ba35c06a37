// Taking a trace apart into runs.
#include "vcd/trace_runs.h"

#include <cstdio>

#include "base/pc_ports.h"
#include "base/programmer_lines.h"
#include "base/shell_word.h"

namespace {

// Whole microseconds, then the remainder padded to three digits: 1234567 ns gives "1234.567" and 5
// ns gives "0.005".
std::string Microseconds(uint64_t ns) {
  char text[32];
  snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(ns / 1000),
           static_cast<unsigned long long>(ns % 1000));
  return text;
}

// A line that is no trace line: a dump's, given where the trace goes, says so.
std::string NoTraceLine(uint64_t number, std::string_view line) {
  return "line " + std::to_string(number) +
         (line[0] == '$' ? ": not a trace line but a value change dump's; the trace comes "
                           "first, then OUT.vcd"
                         : ": not a trace line; name a file that LPTBURN_TRACE wrote");
}

// With kLastRun, `kept` is emptied at each run line, so at the end it holds the accesses after the
// last one and nothing older. A run line that does not read still opens a run; `header_read` tells
// CommandOf and ListRuns to show it as such.
void StartRun(TraceRuns& trace, uint64_t number, std::string_view line, uint64_t keep) {
  if (keep == kLastRun) trace.kept.clear();
  TraceRun run;
  run.line = number;
  run.has_header = true;
  run.header_read = trace_line::ReadRun(line, run.header);
  trace.runs.push_back(std::move(run));
}

void Count(TraceRun& run, const trace_line::Access& a) {
  if (run.accesses == 0) run.first_ns = a.ns;
  run.last_ns = a.ns;
  ++run.accesses;
  // The probe never latches a command: the port that took one is the programmer's.
  if (run.base == 0 && a.out && a.value == kControlLatch) {
    // The control register sits at base + 2. Once a base is found the test above fails, so the
    // first port that took the command stays the run's port.
    for (uint16_t base : kLptBases) {
      if (a.port == base + 2) run.base = base;
    }
  }
}

}  // namespace

bool ReadRuns(trace_line::LineReader& lines, uint64_t keep, TraceRuns& trace, std::string& error) {
  // Drops whatever an earlier call left. When a line is refused, the runs counted up to it stay in
  // `trace`.
  trace = TraceRuns{};
  std::string_view line;
  while (lines.Next(line)) {
    trace_line::Access a{};
    trace_line::Kind kind = trace_line::Read(line, a);
    if (kind == trace_line::Kind::kBad) {
      error = NoTraceLine(lines.Number(), line);
      return false;
    }
    if (kind == trace_line::Kind::kRun) StartRun(trace, lines.Number(), line, keep);
    if (kind != trace_line::Kind::kAccess) continue;
    // Only the first access of a trace without a leading run line gets here with no runs. That
    // headerless run is number 1, so the first run line after it opens number 2.
    if (trace.runs.empty()) trace.runs.emplace_back();
    TraceRun& run = trace.runs.back();
    // Equal times pass. Only the current run is compared, since a new run may start from an
    // earlier time.
    if (run.accesses != 0 && a.ns < run.last_ns) {
      error = "line " + std::to_string(lines.Number()) + ": the time goes back (" +
              Microseconds(a.ns) + " µs after " + Microseconds(run.last_ns) +
              " µs) with no '# run' line before it: runs appended by a tool that wrote none; "
              "trace each run into a file of its own";
      return false;
    }
    Count(run, a);
    // The current run is the last in the list, so the list's size is its number: with `keep` 2,
    // accesses are stored until a third run makes the size 3. kNoRun is a size the list never
    // reaches, so nothing is stored.
    if (keep == kLastRun || keep == trace.runs.size()) trace.kept.push_back(a);
  }
  return true;
}

std::string CommandOf(const TraceRun& run) {
  if (!run.has_header) return "(no run line)";
  if (!run.header_read) return "(a run line that does not read)";
  std::string text;
  for (const std::string& word : run.header.words) {
    text += (text.empty() ? "" : " ") + base::ShellWord(word);
  }
  return text;
}

std::string ListRuns(const std::vector<TraceRun>& runs) {
  std::string text = "run  line      started                   seconds  accesses  port  command\n";
  for (size_t i = 0; i < runs.size(); ++i) {
    const TraceRun& r = runs[i];
    std::string started = r.header_read ? r.header.start : "-";
    char row[160];
    // Only the fixed columns go through `row`, where an overlong start would be cut; the command
    // is appended after it and may be any length. A span of 1500000000 ns shows as 1.500.
    snprintf(row, sizeof row, "%-4zu %-9llu %-25s %7.3f %9llu  %-4s  ", i + 1,
             static_cast<unsigned long long>(r.line), started.c_str(),
             static_cast<double>(r.last_ns - r.first_ns) / 1e9,
             static_cast<unsigned long long>(r.accesses), r.base == 0 ? "none" : LptName(r.base));
    text += row + CommandOf(r) + "\n";
  }
  return text;
}
