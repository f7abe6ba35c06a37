// lptburn-vcd on a real chipput trace: a VCD that a reader takes, with the programmer's
// edges at the trace's own times.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "tests/e2e/e2e_util.h"
#include "tests/support/test_support.h"

namespace {

// A small VCD reader: declarations, then value changes; refuses what does not parse.
struct Vcd {
  std::string timescale;
  std::map<std::string, std::string> names;  // id to name
  // Per name, the changes as (time, value).
  std::map<std::string, std::vector<std::pair<uint64_t, std::string>>> changes;
  std::string error;
};

Vcd ReadVcd(const std::string& text) {
  Vcd vcd;
  std::istringstream in(text);
  std::string word;
  bool body = false;
  uint64_t now = 0;
  while (in >> word) {
    if (!body) {
      if (word == "$timescale") {
        std::string unit;
        while (in >> unit && unit != "$end")
          vcd.timescale += (vcd.timescale.empty() ? "" : " ") + unit;
      } else if (word == "$var") {
        std::string type, width, id, name, end;
        in >> type >> width >> id >> name >> end;
        if (end != "$end") vcd.error = "bad $var " + name;
        vcd.names[id] = name;
      } else if (word == "$enddefinitions") {
        in >> word;
        body = true;
      }
      continue;
    }
    if (word == "$dumpvars" || word == "$end") continue;
    if (word[0] == '#') {
      uint64_t t = std::stoull(word.substr(1));
      if (t < now) vcd.error = "time runs back at " + word;
      now = t;
    } else if (word[0] == 'b') {
      std::string id;
      in >> id;
      if (vcd.names.count(id) == 0) vcd.error = "unknown id " + id;
      vcd.changes[vcd.names[id]].push_back({now, word.substr(1)});
    } else if (word[0] == '0' || word[0] == '1' || word[0] == 'x') {
      std::string id = word.substr(1);
      if (vcd.names.count(id) == 0) vcd.error = "unknown id " + id;
      vcd.changes[vcd.names[id]].push_back({now, word.substr(0, 1)});
    } else {
      vcd.error = "cannot read '" + word + "'";
    }
    if (!vcd.error.empty()) break;
  }
  return vcd;
}

// The trace's times (ns) at which a command latched on the port at 0x378 took `line` to
// `level` from the other level (the lines rest high).
std::vector<uint64_t> EdgeTimes(const std::vector<TraceEntry>& trace, unsigned line,
                                unsigned level) {
  std::vector<uint64_t> times;
  unsigned data = 0;
  unsigned levels[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  for (const TraceEntry& e : trace) {
    if (!e.out) continue;
    if (e.port == 0x378) data = e.value;
    if (e.port != 0x37A || e.value != 0x03) continue;
    unsigned l = (data >> 1) & 7;
    if (l == line && (data & 1) == level && levels[l] != level) {
      times.push_back(static_cast<uint64_t>(e.us * 1000 + 0.5));
    }
    levels[l] = data & 1;
  }
  return times;
}

TEST(VcdTest, ChipputTraceBecomesADumpWithItsEdgesInPlace) {
  TempDir dir;
  WriteFileBytes(dir.File("image.bin"), FixtureBytes(4));
  ToolRun put{"chipput", {dir.File("image.bin"), "27256"}, {}, std::nullopt};
  put.env = SimEnv(Sim("27256", dir.File("chip.bin")), dir.File("trace"));
  put.env["LPTBURN_LPT2"] = "empty";  // probed too: that probe stays out of the dump
  ASSERT_EQ(RunTool(put).exit_code, 0);

  ToolRun vcd_run{"lptburn-vcd", {dir.File("trace"), dir.File("trace.vcd")}, {}, std::nullopt};
  vcd_run.binary = LPTBURN_VCD_PATH;
  ToolResult r = RunTool(vcd_run);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "lptburn-vcd: the programmer on LPT1 (0x378)\n");
  std::ifstream in(dir.File("trace.vcd"));
  std::stringstream text;
  text << in.rdbuf();
  Vcd vcd = ReadVcd(text.str());
  ASSERT_EQ(vcd.error, "");
  EXPECT_EQ(vcd.timescale, "1 ns");
  for (const char* name : {"RESET", "VPP_N", "CE_N", "OE_N", "A12", "A13", "A14_PGM", "COUNT",
                           "COUNTER", "DATA_LATCH", "STATUS6", "STATUS7", "RELOAD", "EOI"}) {
    EXPECT_EQ(vcd.changes.count(name), 1u) << name;
  }
  std::vector<TraceEntry> trace = ReadTrace(dir.File("trace"));
  auto edges = [&](const char* name, const std::string& value) {
    std::vector<uint64_t> times;
    for (const auto& [t, v] : vcd.changes[name]) {
      if (v == value && t != 0) times.push_back(t);
    }
    return times;
  };
  // The voltage on and off once, CE_N low once a byte for its pulse and once for its check.
  EXPECT_EQ(edges("VPP_N", "0"), EdgeTimes(trace, 3, 0));
  EXPECT_EQ(edges("VPP_N", "1"), EdgeTimes(trace, 3, 1));
  EXPECT_EQ(edges("CE_N", "0"), EdgeTimes(trace, 5, 0));
  EXPECT_EQ(edges("CE_N", "1"), EdgeTimes(trace, 5, 1));
  EXPECT_EQ(edges("VPP_N", "0").size(), 1u);
  EXPECT_GE(edges("CE_N", "0").size(), 8u);
  // The engine's rate and the standard one again.
  std::vector<std::string> reloads;
  for (const auto& [t, v] : vcd.changes["RELOAD"]) reloads.push_back(v);
  EXPECT_EQ(reloads, (std::vector<std::string>{"10000000000000000", "00000001001010011",
                                               "10000000000000000"}));
  EXPECT_GE(edges("EOI", "1").size(), 16u);
}

TEST(VcdTest, RefusesToWriteTheDumpOverItsOwnTrace) {
  TempDir dir;
  const std::string trace = dir.File("t.trace");
  const std::vector<uint8_t> text = {'1', '.', '0', ' ', 'o', 'u', 't', ' ',
                                     '3', '7', '8', ' ', '0', 'f', '\n'};
  WriteFileBytes(trace, text);
  ASSERT_EQ(symlink("t.trace", dir.File("link").c_str()), 0);
  ASSERT_EQ(link(trace.c_str(), dir.File("hard").c_str()), 0);
  for (const std::string& out :
       {trace, dir.File("link"), dir.File("hard"), dir.path() + "/./t.trace"}) {
    ToolRun run{"lptburn-vcd", {trace, out}, {}, std::nullopt};
    run.binary = LPTBURN_VCD_PATH;
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.exit_code, 64) << out;
    EXPECT_EQ(r.err,
              "lptburn-vcd: " + out + ": is the trace itself; name another file for the dump\n");
    EXPECT_EQ(ReadFileBytes(trace), text) << out;
  }
}

}  // namespace
