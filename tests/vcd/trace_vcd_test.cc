// The dump's time step: the coarsest that keeps every two changes of a signal apart, so a
// pulse the real clock put in a few hundred nanoseconds keeps both its edges, while
// accesses closer than that to another signal's change ask for no finer step.
#include "vcd/trace_vcd.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/programmer_lines.h"

namespace {

using trace_line::Access;

constexpr uint16_t kBase = 0x378;

// A latched command as the tools give it: the data, then the auto-feed bit rising.
void Command(std::vector<Access>& trace, uint64_t ns, uint8_t line, uint8_t level) {
  trace.push_back({ns, true, kBase, static_cast<uint8_t>(line * 2 + level)});
  trace.push_back({ns + 10, true, kBase + 2, 0x00});
  trace.push_back({ns + 20, true, kBase + 2, kAutoFeedBit});
}

// The times (in the dump's units) at which `name` changed, after the initial values.
std::vector<uint64_t> ChangeTimes(const std::string& dump, const std::string& name) {
  std::istringstream in(dump);
  std::map<std::string, std::string> names;
  std::vector<uint64_t> times;
  uint64_t now = 0;
  bool body = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "$var") {
      std::string type, width, id, var;
      words >> type >> width >> id >> var;
      names[id] = var;
    } else if (first == "$end") {
      body = true;  // the initial values' end
    } else if (first[0] == '#') {
      now = std::stoull(first.substr(1));
    } else if (body && (first[0] == '0' || first[0] == '1') && names[first.substr(1)] == name) {
      times.push_back(now);
    }
  }
  return times;
}

TEST(TraceVcdTest, TheStepIsTheCoarsestThatKeepsASignalsChangesApart) {
  const struct {
    uint64_t gap_ns;
    const char* step;
  } kSteps[] = {{0, "1 us"},   {5000, "1 us"}, {1000, "1 us"}, {999, "100 ns"}, {100, "100 ns"},
                {99, "10 ns"}, {10, "10 ns"},  {9, "1 ns"},    {1, "1 ns"}};
  for (const auto& s : kSteps) EXPECT_EQ(FitTimescale(s.gap_ns).text, s.step) << s.gap_ns;
}

TEST(TraceVcdTest, APulseOfTheRealClockKeepsBothEdges) {
  std::vector<Access> trace;
  Command(trace, 1000, RESET, 0);
  // COUNT low, a status read 40 ns later, COUNT high again 250 ns after it fell.
  Command(trace, 2000, COUNT, 0);
  trace.push_back({2060, false, kBase + 1, 0x40});
  Command(trace, 2250, COUNT, 1);
  const uint64_t gap = FinestChangeGap(trace, kBase);
  EXPECT_EQ(gap, 250u);
  Timescale step = FitTimescale(gap);
  EXPECT_EQ(step.text, "100 ns");
  std::ostringstream out;
  WriteVcd(trace, DumpedRun{kBase, {}, {}}, step, out, VcdForm::kVectors);
  EXPECT_EQ(ChangeTimes(out.str(), "COUNT"), (std::vector<uint64_t>{20, 22}));
  EXPECT_EQ(ChangeTimes(out.str(), "STATUS6"), (std::vector<uint64_t>{20}));
}

}  // namespace
