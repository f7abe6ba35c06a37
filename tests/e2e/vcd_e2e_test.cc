// lptburn-vcd on a real chipput trace: a VCD that a reader takes, with the programmer's
// edges at the trace's own times.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include "core/exit_codes.h"
#include "tests/e2e/e2e_util.h"
#include "tests/support/test_support.h"

namespace {

// A small VCD reader: declarations, then value changes; refuses what does not parse.
struct Vcd {
  std::string timescale;
  std::map<std::string, std::string> names;  // id to name
  std::map<std::string, int> widths;         // name to width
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
        vcd.widths[name] = std::stoi(width);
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

// The trace's times, in µs rounded down as the dump's 1 us steps take them, at which a
// command latched on the port at 0x378 took `line` to `level` from the other level (the
// lines rest high).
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
      times.push_back(static_cast<uint64_t>(e.us * 1000 + 0.5) / 1000);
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

  ToolRun vcd_run{
      "lptburn-vcd", {"--vectors", dir.File("trace"), dir.File("trace.vcd")}, {}, std::nullopt};
  vcd_run.binary = LPTBURN_VCD_PATH;
  ToolResult r = RunTool(vcd_run);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.rfind("lptburn-vcd: run 1 of 1, chipput, started 20", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("Z: the programmer on LPT1 (0x378), 1 us a time step\n"), std::string::npos)
      << r.err;
  std::ifstream in(dir.File("trace.vcd"));
  std::stringstream text;
  text << in.rdbuf();
  Vcd vcd = ReadVcd(text.str());
  ASSERT_EQ(vcd.error, "");
  // The virtual clock's accesses are 1 µs apart: finer steps would only add samples.
  EXPECT_EQ(vcd.timescale, "1 us");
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

// A chipput run of four bytes and its dump in `form` ("" or "--vectors").
struct Dumped {
  std::string vcd_path;
  Vcd vcd;
};

Dumped RunAndDump(const TempDir& dir, const std::string& form) {
  if (access(dir.File("trace").c_str(), F_OK) != 0) {
    WriteFileBytes(dir.File("image.bin"), FixtureBytes(4));
    ToolRun put{"chipput", {"-q", dir.File("image.bin"), "27256"}, {}, std::nullopt};
    put.env = SimEnv(Sim("27256", dir.File("chip.bin")), dir.File("trace"));
    EXPECT_EQ(RunTool(put).exit_code, 0);
  }
  Dumped d;
  d.vcd_path = dir.File(form.empty() ? "bits.vcd" : "vectors.vcd");
  ToolRun run{"lptburn-vcd", {}, {}, std::nullopt};
  if (!form.empty()) run.args.push_back(form);
  run.args.push_back(dir.File("trace"));
  run.args.push_back(d.vcd_path);
  run.binary = LPTBURN_VCD_PATH;
  EXPECT_EQ(RunTool(run).exit_code, 0);
  std::ifstream in(d.vcd_path);
  std::stringstream text;
  text << in.rdbuf();
  d.vcd = ReadVcd(text.str());
  EXPECT_EQ(d.vcd.error, "");
  return d;
}

// The last value a signal took at or before `t`. The changes are in time order; a run
// that reads its whole chip has tens of thousands of them, so this is a search, not a scan.
std::string ValueAt(const std::vector<std::pair<uint64_t, std::string>>& changes, uint64_t t) {
  auto after =
      std::upper_bound(changes.begin(), changes.end(), t,
                       [](uint64_t when, const auto& change) { return when < change.first; });
  return after == changes.begin() ? std::string() : std::prev(after)->second;
}

TEST(VcdTest, TheDumpIsOneBitWiresThatJoinIntoTheVectors) {
  TempDir dir;
  Vcd bits = RunAndDump(dir, "").vcd;
  Vcd vectors = RunAndDump(dir, "--vectors").vcd;
  for (const auto& [name, width] : bits.widths) EXPECT_EQ(width, 1) << name;
  for (const char* name : {"COUNTER", "DATA_LATCH", "RELOAD"}) {
    SCOPED_TRACE(name);
    int width = vectors.widths[name];
    ASSERT_GT(width, 1);
    const auto& changes = vectors.changes[name];
    ASSERT_FALSE(changes.empty());
    for (const auto& [t, v] : changes) {
      std::string joined;
      for (int b = width - 1; b >= 0; --b) {
        joined += ValueAt(bits.changes[std::string(name) + "[" + std::to_string(b) + "]"], t);
      }
      EXPECT_EQ(joined, v) << "at " << t;
    }
  }
  // The one-bit lines are the same in both forms.
  for (const char* name : {"RESET", "VPP_N", "CE_N", "OE_N", "COUNT", "STATUS7", "EOI"}) {
    EXPECT_EQ(bits.changes[name], vectors.changes[name]) << name;
  }
}

// sigrok-cli as installed, or empty when it is not.
std::string SigrokPath() {
  FILE* p = popen("command -v sigrok-cli 2>/dev/null", "r");
  if (p == nullptr) return {};
  char path[4096] = {};
  std::string found = fgets(path, sizeof path, p) != nullptr ? path : "";
  pclose(p);
  if (!found.empty() && found.back() == '\n') found.pop_back();
  return found;
}

// sigrok-cli with `args`. A default import of a short run finishes in a second or two; the
// minute it gets catches a dump whose time step makes it expand the run into billions of
// samples (that took minutes and gigabytes).
ToolResult Sigrok(const std::string& path, std::vector<std::string> args) {
  ToolRun run{"sigrok-cli", std::move(args), {}, std::nullopt};
  run.binary = path;
  run.timeout_ms = 60000;
  return RunTool(run);
}

// Debian's libsigrok reads 1-bit wires only, and stops taking samples at the first vector.
TEST(VcdTest, SigrokLoadsEverySignalAndTimesTheProgramPulse) {
  const std::string sigrok = SigrokPath();
  if (sigrok.empty()) GTEST_SKIP() << "sigrok-cli is not installed";
  TempDir dir;
  Dumped d = RunAndDump(dir, "");
  // A sample a microsecond: some two million for the run.
  ToolResult shown = Sigrok(sigrok, {"-i", d.vcd_path, "--show"});
  EXPECT_NE(shown.out.find("Samplerate: 1000000\n"), std::string::npos) << shown.out;
  // The default import with its default output, every sample of the run written out (to
  // nowhere, as it runs to some hundred megabytes).
  ToolRun all{
      "sh", {"-c", "exec \"$0\" -i \"$1\" >/dev/null", sigrok, d.vcd_path}, {}, std::nullopt};
  all.binary = "/bin/sh";
  all.timeout_ms = 60000;
  ToolResult whole = RunTool(all);
  ASSERT_NE(whole.exit_code, kHung) << "sigrok-cli took over a minute";
  EXPECT_EQ(whole.exit_code, 0) << whole.err;
  // One sample each 0.1 ms keeps the listing short; each signal has a row of them.
  ToolResult listing = Sigrok(sigrok, {"-I", "vcd:downsample=100", "-i", d.vcd_path, "-O", "bits"});
  ASSERT_EQ(listing.exit_code, 0) << listing.err;
  for (const auto& [id, name] : d.vcd.names) {
    size_t at = listing.out.find("\n" + name + ":");
    ASSERT_NE(at, std::string::npos) << name << "\n" << listing.out.substr(0, 400);
    size_t from = at + name.size() + 2;
    EXPECT_TRUE(listing.out[from] == '0' || listing.out[from] == '1') << name;
  }
  // A program pulse is four ticks of the engine's 498.7 µs, CE_N low all that time; the
  // default import's 1 µs samples resolve it.
  ToolResult timing = Sigrok(sigrok, {"-i", d.vcd_path, "-P", "timing:data=CE_N"});
  ASSERT_NE(timing.exit_code, kHung) << "sigrok-cli took over a minute";
  EXPECT_NE(timing.out.find("timing-1: 1.995 ms"), std::string::npos) << timing.out.substr(0, 400);
  // The vector form is for GTKWave alone: sigrok takes no samples from it.
  Dumped v = RunAndDump(dir, "--vectors");
  ToolResult none = Sigrok(sigrok, {"-I", "vcd:downsample=100", "-i", v.vcd_path, "-O", "bits"});
  EXPECT_EQ(none.out.find("CE_N:"), std::string::npos);
}

// The command line and the files around it, as the other tools have them.

ToolResult RunVcd(std::vector<std::string> args, long file_size_limit = -1) {
  ToolRun run{"lptburn-vcd", std::move(args), {}, std::nullopt};
  run.binary = LPTBURN_VCD_PATH;
  run.file_size_limit = file_size_limit;
  return RunTool(run);
}

// A chipput run's trace in `dir`, as "trace".
std::string MakeTrace(const TempDir& dir) {
  WriteFileBytes(dir.File("image.bin"), FixtureBytes(4));
  ToolRun put{"chipput", {"-q", dir.File("image.bin"), "27256"}, {}, std::nullopt};
  put.env = SimEnv(Sim("27256", dir.File("chip.bin")), dir.File("trace"));
  EXPECT_EQ(RunTool(put).exit_code, 0);
  return dir.File("trace");
}

// Every name in the folder, hidden ones too, with its contents.
std::map<std::string, std::vector<uint8_t>> FolderContents(const TempDir& dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    files[name] =
        entry.is_regular_file() ? ReadFileBytes(entry.path().string()) : std::vector<uint8_t>();
  }
  return files;
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The code is one the exit-code table gives lptburn-vcd, the table its man page and
// lptburn(7) are held to.
bool ListedForVcd(int code) {
  for (const ExitCodeLine& line : ExitCodeLines(kVcdTool)) {
    if (line.code == ExitCodeText(code)) return true;
  }
  return false;
}

TEST(VcdTest, CommandLineReadsAsTheOtherToolsDo) {
  TempDir dir;
  const std::string trace = MakeTrace(dir);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string line;  // the English line after the usage line
  };
  std::vector<Case> cases = {
      {{"-x", trace}, 64, "-x: not an option"},
      {{"--bogus", trace}, 64, "--bogus: not an option"},
      {{"--vectors=1", trace}, 64, "--vectors: takes no value"},
      {{"-xh", trace}, 64, "-xh: 'x' is not an option letter"},
      {{"--ve", trace}, 64, "--ve: ambiguous; it could be --version or --vectors"},
      {{"--"}, 64, "expected TRACE [OUT.vcd], got 0 arguments"},
      {{}, 64, "expected TRACE [OUT.vcd], got 0 arguments"},
      {{trace, ""}, 64, "'': an empty file name; name the file, or - for standard input or output"},
      {{trace, dir.File("a.vcd"), dir.File("b.vcd")},
       64,
       "expected TRACE [OUT.vcd], got 3 arguments"},
      // Never a file named like an option.
      {{trace, "--vectors"},
       64,
       "'--vectors' comes after the arguments; options go before them (-- before a file name "
       "that starts with -)"},
      {{"--run"}, 64, "--run: needs a value (--run=N)"},
      {{"--timescale"}, 64, "--timescale: needs a value (--timescale=UNIT)"},
      {{"--list=1", trace}, 64, "--list: takes no value"},
      {{"--li", trace, dir.File("a.vcd")}, 64, "--list takes TRACE alone, got 2 arguments"},
      {{"--list", "--run=1", trace},
       64,
       "--list and --run: list the runs, or write one of them, not both"},
  };
  // A run number counts from 1, in digits alone.
  for (const char* value : {"0", "-1", "+1", " 1", "1x", "0x1", "", "99999999999999999999"}) {
    cases.push_back({{std::string("--run=") + value, trace},
                     64,
                     std::string("--run=") + value +
                         ": not a run number; runs count from 1 (lptburn-vcd --list TRACE "
                         "shows them)"});
  }
  for (const char* value : {"1", "us", "2us", "1 us ", "1000ns", "1ps", "1US", "01us"}) {
    cases.push_back({{std::string("--timescale=") + value, trace},
                     64,
                     std::string("--timescale=") + value +
                         ": not a time unit; give 1, 10 or 100 and ns, us, ms or s, as in 1us"});
  }
  const auto before = FolderContents(dir);
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " " + a;
    SCOPED_TRACE(shown);
    ToolResult r = RunVcd(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_TRUE(ListedForVcd(r.exit_code)) << r.exit_code;
    EXPECT_EQ(r.err,
              "usage: lptburn-vcd [--run=N] [--timescale=UNIT] [--vectors] TRACE [OUT.vcd]; "
              "lptburn-vcd --list TRACE\nlptburn-vcd: " +
                  c.line + "; see lptburn-vcd --help\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(FolderContents(dir), before);
  }
  // Help and version anywhere before --, on standard output; a long option by its start,
  // as getopt_long takes it for every tool.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {trace, "-h"}, {"-x", "--help"}, {"--he"}, {trace, "--he"}}) {
    ToolResult r = RunVcd(args);
    EXPECT_EQ(r.exit_code, 0) << args[0];
    EXPECT_EQ(r.out.rfind("Usage: lptburn-vcd [--run=N] [--timescale=UNIT] [--vectors] TRACE "
                          "[OUT.vcd]\n",
                          0),
              0u)
        << args[0];
  }
  for (const char* word : {"-V", "--version", "--vers"}) {
    ToolResult r = RunVcd({word, trace});
    EXPECT_EQ(r.exit_code, 0) << word;
    EXPECT_EQ(r.out.rfind("lptburn-vcd (lptburn ", 0), 0u) << word;
  }
  EXPECT_NE(RunVcd({"--vec", trace}).out.find("$var wire 12 "), std::string::npos);
  EXPECT_EQ(FolderContents(dir), before);
  // -- ends the options: a trace whose name starts with a dash.
  ASSERT_EQ(std::filesystem::copy_file(trace, dir.File("-odd.trace")), true);
  std::string command =
      "cd '" + dir.path() + "' && '" + LPTBURN_VCD_PATH + "' -- -odd.trace odd.vcd 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadFileBytes(dir.File("odd.vcd")).empty(), false);
  // Help or version that cannot be written is no answer: a full disk, a closed output.
  for (const char* word : {"--help", "--version", "-V"}) {
    for (const char* to : {">/dev/full", ">&-"}) {
      SCOPED_TRACE(std::string(word) + " " + to);
      std::string run =
          std::string("'") + LPTBURN_VCD_PATH + "' " + word + " " + to + " 2>/dev/null";
      int status = std::system(run.c_str());
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 74);
      EXPECT_TRUE(ListedForVcd(WEXITSTATUS(status)));
    }
  }
}

// The trace is checked whole before OUT is touched, and OUT is refused where it holds
// something else than a dump: every file stays as it was, no hidden file is left.
TEST(VcdTest, RefusedRunsLeaveEveryFileAsItWas) {
  TempDir dir;
  const std::string trace = MakeTrace(dir);
  ASSERT_EQ(RunVcd({trace, dir.File("old.vcd")}).exit_code, 0);
  WriteFileBytes(dir.File("bad.trace"), Bytes("1.000 out 378 0f\nnot a line\n"));
  WriteFileBytes(dir.File("rom.bin"), FixtureBytes(64));
  WriteFileBytes(dir.File("locked.vcd"), Bytes("$date today $end\n"));
  chmod(dir.File("locked.vcd").c_str(), 0444);
  std::filesystem::create_directory(dir.File("folder"));
  const std::string kNoLine = ": not a trace line; name a file that LPTBURN_TRACE wrote";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string line;
  } cases[] = {
      // The two names the wrong way round.
      {{dir.File("old.vcd"), trace},
       64,
       dir.File("old.vcd") + ", " + trace + ": the wrong way round: " + dir.File("old.vcd") +
           " is a value change dump and " + trace + " is none; the trace comes first, then " +
           "OUT.vcd"},
      {{trace, dir.File("rom.bin")},
       64,
       dir.File("rom.bin") + ": exists and is not a value change dump; name another file for " +
           "the dump, or remove this one first"},
      {{trace, dir.File("folder")},
       64,
       dir.File("folder") + ": is a directory; name the dump's file in it"},
      {{trace, dir.File("locked.vcd")},
       73,
       dir.File("locked.vcd") + ": is read-only and cannot be replaced; name another file"},
      {{dir.File("bad.trace"), dir.File("old.vcd")},
       65,
       dir.File("bad.trace") + ": line 2" + kNoLine},
      {{dir.File("bad.trace"), dir.File("new.vcd")},
       65,
       dir.File("bad.trace") + ": line 2" + kNoLine},
      {{dir.File("image.bin"), dir.File("new.vcd")},
       65,
       dir.File("image.bin") + ": line 1" + kNoLine},
      {{dir.File("missing"), dir.File("old.vcd")},
       66,
       dir.File("missing") + ": cannot be opened (No such file or directory); name the file " +
           "LPTBURN_TRACE named"},
      {{dir.path(), dir.File("new.vcd")},
       66,
       dir.path() + ": is a directory; name the trace file in it"},
  };
  const auto before = FolderContents(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ToolResult r = RunVcd(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_TRUE(ListedForVcd(r.exit_code)) << r.exit_code;
    EXPECT_EQ(r.err, "lptburn-vcd: " + c.line + "\n");
    EXPECT_EQ(FolderContents(dir), before);
  }
}

// A dump replaces OUT whole: its mode and its links stay, a new one gets the umask's mode,
// and a write that fails leaves the old dump and no hidden file.
TEST(VcdTest, OutIsReplacedWholeOrNotAtAll) {
  TempDir dir;
  const std::string trace = MakeTrace(dir);
  ToolResult fresh = RunVcd({trace});
  ASSERT_EQ(fresh.exit_code, 0);
  const std::vector<uint8_t> dump = Bytes(fresh.out);
  const std::vector<uint8_t> old = Bytes("$date an older dump $end\n");
  auto mode = [](const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  WriteFileBytes(dir.File("kept.vcd"), old);
  chmod(dir.File("kept.vcd").c_str(), 0640);
  WriteFileBytes(dir.File("target.vcd"), old);
  ASSERT_EQ(symlink("target.vcd", dir.File("link.vcd").c_str()), 0);
  WriteFileBytes(dir.File("one.vcd"), old);
  ASSERT_EQ(link(dir.File("one.vcd").c_str(), dir.File("two.vcd").c_str()), 0);
  WriteFileBytes(dir.File("mktemp"), {});
  const std::string long_name = std::string(250, 'l') + ".vcd";
  WriteFileBytes(dir.File(long_name), old);
  for (const std::string& name :
       {std::string("kept.vcd"), std::string("link.vcd"), std::string("one.vcd"),
        std::string("mktemp"), std::string("new.vcd"), long_name}) {
    SCOPED_TRACE(name);
    ToolResult r = RunVcd({trace, dir.File(name)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(dir.File(name)), dump);
  }
  EXPECT_EQ(mode(dir.File("kept.vcd")), 0640u);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(mode(dir.File("new.vcd")), 0666u & ~mask);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.vcd")));
  EXPECT_EQ(ReadFileBytes(dir.File("target.vcd")), dump);
  EXPECT_EQ(ReadFileBytes(dir.File("two.vcd")), dump);
  // A write that fails: too large for the file size limit, a full device, standard output.
  WriteFileBytes(dir.File("kept.vcd"), old);
  const auto before = FolderContents(dir);
  ToolResult r = RunVcd({trace, dir.File("kept.vcd")}, 4096);
  EXPECT_EQ(r.exit_code, 74);
  EXPECT_EQ(r.err, "lptburn-vcd: " + dir.File("kept.vcd") +
                       ": the dump could not be written (File too large); it was left as it "
                       "was; free some room or name another place, and run again\n");
  EXPECT_EQ(FolderContents(dir), before);
  r = RunVcd({trace, "/dev/full"});
  EXPECT_EQ(r.exit_code, 74);
  EXPECT_EQ(r.err,
            "lptburn-vcd: /dev/full: the dump could not be written (No space left on device); "
            "free some room or name another place, and run again\n");
  std::string command = std::string("'") + LPTBURN_VCD_PATH + "' '" + trace + "' >/dev/full 2>'" +
                        dir.File("err") + "'";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 74);
  EXPECT_EQ(ReadFileBytes(dir.File("err")),
            Bytes("lptburn-vcd: standard output: the dump could not be written (No space left "
                  "on device)\n"));
}

// A trace of several runs, as LPTBURN_TRACE appends them.

// `run`'s tool with its trace into `trace`, on the chip in `dir`; its exit code.
int TraceInto(const TempDir& dir, ToolRun run, const std::string& trace) {
  run.env = SimEnv(Sim("27256", dir.File("chip.bin")), trace);
  return RunTool(run).exit_code;
}

// A dump from $enddefinitions on: its signals' changes, without the run's date and name.
std::string Body(const std::string& dump) {
  size_t at = dump.find("$enddefinitions");
  return at == std::string::npos ? "" : dump.substr(at);
}

std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(VcdTest, EachRunOfATraceIsADumpOfItsOwnTheLastByDefault) {
  TempDir dir;
  WriteFileBytes(dir.File("image.bin"), FixtureBytes(4));
  // A name a user may give: the run line must keep it on its one line.
  const std::string odd = dir.File("two\nlines 'quoted'.bin");
  WriteFileBytes(odd, FixtureBytes(2));
  const ToolRun first{"chipput", {"-q", dir.File("image.bin"), "27256"}, {}, std::nullopt};
  const ToolRun second{"chipput", {"-q", odd, "27256"}, {}, std::nullopt};
  // Each run alone, and both appended to one trace.
  ASSERT_EQ(TraceInto(dir, first, dir.File("first")), 0);
  ASSERT_EQ(TraceInto(dir, second, dir.File("second")), 0);
  ASSERT_EQ(TraceInto(dir, first, dir.File("both")), 0);
  ASSERT_EQ(TraceInto(dir, second, dir.File("both")), 0);
  const std::string both = dir.File("both");

  ToolResult lone_first = RunVcd({dir.File("first")});
  ToolResult lone_second = RunVcd({dir.File("second")});
  ASSERT_EQ(lone_first.exit_code, 0) << lone_first.err;
  ASSERT_EQ(lone_second.exit_code, 0) << lone_second.err;
  ASSERT_NE(Body(lone_first.out), Body(lone_second.out));
  struct Case {
    std::vector<std::string> args;
    const ToolResult& alone;
    std::string said;  // how the line on standard error starts
  } cases[] = {
      {{both}, lone_second, "lptburn-vcd: run 2 of 2, chipput, started 20"},
      {{"--run=2", both}, lone_second, "lptburn-vcd: run 2 of 2, chipput, started 20"},
      {{"--run=1", both}, lone_first, "lptburn-vcd: run 1 of 2, chipput, started 20"},
      {{"--ru=1", both}, lone_first, "lptburn-vcd: run 1 of 2, chipput, started 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ToolResult r = RunVcd(c.args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.rfind(c.said, 0), 0u) << r.err;
    EXPECT_EQ(ReadVcd(r.out).error, "");  // time never goes back
    EXPECT_EQ(Body(r.out), Body(c.alone.out));
    EXPECT_NE(r.out.find("$comment programmer on LPT1 (0x378); " + c.said.substr(13)),
              std::string::npos);
  }

  ToolResult list = RunVcd({"--list", both});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.err, "");
  std::vector<std::string> rows;
  std::istringstream lines(list.out);
  for (std::string row; std::getline(lines, row);) rows.push_back(row);
  ASSERT_EQ(rows.size(), 3u) << list.out;
  EXPECT_EQ(rows[0].rfind("run  line ", 0), 0u) << rows[0];
  EXPECT_EQ(rows[1].rfind("1    1 ", 0), 0u) << rows[1];
  EXPECT_EQ(rows[2].rfind("2    ", 0), 0u) << rows[2];
  EXPECT_NE(rows[1].find(" LPT1  "), std::string::npos) << rows[1];
  const std::string tail1 = " -q " + dir.File("image.bin") + " 27256";
  const std::string tail2 = " -q $'" + dir.path() + "/two\\nlines \\'quoted\\'.bin' 27256";
  EXPECT_EQ(rows[1].substr(rows[1].size() - tail1.size()), tail1) << rows[1];
  EXPECT_EQ(rows[2].substr(rows[2].size() - tail2.size()), tail2) << rows[2];

  // A run the trace does not hold.
  ToolResult past = RunVcd({"--run=3", both, dir.File("out.vcd")});
  EXPECT_EQ(past.exit_code, 65);
  EXPECT_EQ(past.err, "lptburn-vcd: " + both +
                          ": --run=3: the trace holds 2 runs; lptburn-vcd --list shows them\n");
  EXPECT_FALSE(std::filesystem::exists(dir.File("out.vcd")));

  // The last run found no programmer: named, and another run is still there to take.
  std::string empty_last = dir.File("empty_last");
  std::filesystem::copy_file(dir.File("first"), empty_last);
  ToolRun nothing{"chipchk", {"27256"}, {}, std::nullopt};
  nothing.env = {
      {"LPTBURN_LPT1", "empty"}, {"LPTBURN_LPT2", "none"}, {"LPTBURN_TRACE", empty_last}};
  ASSERT_NE(RunTool(nothing).exit_code, 0);
  ToolResult none = RunVcd({empty_last});
  EXPECT_EQ(none.exit_code, 65);
  EXPECT_EQ(none.err, "lptburn-vcd: " + empty_last +
                          ": run 2 of 2: no port took a command: the programmer never answered "
                          "in this run; name another with --run (see --list)\n");
  EXPECT_EQ(Body(RunVcd({"--run=1", empty_last}).out), Body(lone_first.out));
}

// Runs appended by a tool that wrote no run lines: their times go back, and no dump can
// show both, so the trace is refused; one such run alone is still a trace.
TEST(VcdTest, TimesThatGoBackWithoutARunLineAreRefused) {
  TempDir dir;
  const std::string trace = MakeTrace(dir);
  std::string bare;
  std::istringstream lines(Text(ReadFileBytes(trace)));
  size_t count = 0;
  std::string last;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("# run ", 0) == 0) continue;
    bare += line + "\n";
    last = line.substr(0, line.find(' '));
    ++count;
  }
  WriteFileBytes(dir.File("one"), Bytes(bare));
  ToolResult one = RunVcd({dir.File("one")});
  EXPECT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(Body(one.out), Body(RunVcd({trace}).out));
  WriteFileBytes(dir.File("two"), Bytes(bare + bare));
  const auto before = FolderContents(dir);
  ToolResult r = RunVcd({dir.File("two"), dir.File("two.vcd")});
  EXPECT_EQ(r.exit_code, 65);
  EXPECT_EQ(r.err, "lptburn-vcd: " + dir.File("two") + ": line " + std::to_string(count + 1) +
                       ": the time goes back (0.000 µs after " + last +
                       " µs) with no '# run' line before it: runs appended by a tool that "
                       "wrote none; trace each run into a file of its own\n");
  EXPECT_EQ(FolderContents(dir), before);
}

}  // namespace
