// The command line as a user types it: each bad argument with its exit code and the English
// line after the usage text, options in each position, `--` ending them, help and version
// anywhere, --quiet leaving out the progress fields alone, and --port wiring only its port.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"
#include "tests/support/test_names.h"
#include "tests/support/test_support.h"

namespace {

class CommandLineTest : public ::testing::Test {
 protected:
  std::string Sim(const std::string& name) { return "sim:27256:" + dir_.File(name); }
  ToolRun Run(const std::string& tool, std::vector<std::string> args) {
    ToolRun run{tool, std::move(args), {}, std::nullopt};
    run.env = {{"LPTBURN_LPT1", Sim("chip1.bin")},
               {"LPTBURN_LPT2", Sim("chip2.bin")},
               {"LPTBURN_TRACE", trace()}};
    return run;
  }
  std::string trace() const { return dir_.File("trace"); }
  TempDir dir_;
};

// The console's last line, the English one after the usage text.
std::string LastLine(const std::string& err) {
  if (err.empty() || err.back() != '\n') return "";
  size_t start = err.rfind('\n', err.size() - 2);
  return err.substr(start == std::string::npos ? 0 : start + 1);
}

TEST_F(CommandLineTest, EachBadArgumentIsNamedAfterTheUsageText) {
  WriteFileBytes(dir_.File("img.bin"), FixtureBytes(64));
  std::string img = dir_.File("img.bin");
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    std::string line;  // after "tool: "
  } cases[] = {
      {"chipchk", {}, "expected TYPE, got 0 arguments; see chipchk --help"},
      {"chipchk", {"27256", "2764"}, "expected TYPE, got 2 arguments; see chipchk --help"},
      {"chipget", {"27256"}, "expected FILE TYPE, got 1 argument; see chipget --help"},
      {"chipchk",
       {"27C256"},
       "type '27C256': not a chip type; use 27256, 27128 or 2764; see chipchk --help"},
      {"chipput",
       {img, "2864"},
       "type '2864': not a chip type; use 27256, 27128 or 2764; see chipput --help"},
      {"chipchk", {"-x", "27256"}, "-x: not an option; see chipchk --help"},
      {"chipchk", {"-qx", "27256"}, "-qx: 'x' is not an option letter; see chipchk --help"},
      {"chipchk", {"-xq", "27256"}, "-xq: 'x' is not an option letter; see chipchk --help"},
      {"chipchk", {"-q-", "27256"}, "-q-: '-' is not an option letter; see chipchk --help"},
      {"chipput",
       {"--ver", img, "27256"},
       "--ver: ambiguous; it could be --version or --verify-only; see chipput --help"},
      {"chipchk", {"--frob", "27256"}, "--frob: not an option; see chipchk --help"},
      {"chipchk",
       {"-p", "3", "27256"},
       "-p/--port: '3' is not a port; use 1, 2, LPT1 or LPT2; see chipchk --help"},
      {"chipchk",
       {"--port=lpt3", "27256"},
       "-p/--port: 'lpt3' is not a port; use 1, 2, LPT1 or LPT2; see chipchk --help"},
      {"chipchk", {"--port"}, "-p/--port: needs a value (1|2|LPT1|LPT2); see chipchk --help"},
      {"chipchk", {"--quiet=yes", "27256"}, "-q/--quiet: takes no value; see chipchk --help"},
      {"chipchk",
       {"-f", "raw", "27256"},
       "-f/--format: not an option of chipchk; see chipchk --help"},
      {"chipget",
       {"--base=0", img, "27256"},
       "--base: not an option of chipget; see chipget --help"},
      // The chip's window at --base ends within 32 bits.
      {"chipput",
       {"--base=4294967295", img, "27256"},
       "--base=0xFFFFFFFF: a 27256 there would reach past 0xFFFFFFFF; the highest base for it "
       "is 0xFFFF8000; see chipput --help"},
      {"chipput",
       {"--base=0xFFFFE001", img, "2764"},
       "--base=0xFFFFE001: a 2764 there would reach past 0xFFFFFFFF; the highest base for it "
       "is 0xFFFFE000; see chipput --help"},
      {"chipput",
       {"--format=bin", img, "27256"},
       "-f/--format: 'bin' is not a format; use auto, raw, ihex or srec; see chipput --help"},
      // Options after the arguments are said to be that, whatever they made wrong.
      {"chipchk",
       {"27256", "-q"},
       "'-q' comes after the arguments; options go before them; see chipchk --help"},
      {"chipput",
       {img, "-p2"},
       "'-p2' comes after the arguments; options go before them; see chipput --help"},
      {"chipput",
       {img, "27256", "--quiet"},
       "'--quiet' comes after the arguments; options go before them; see chipput --help"},
      // A count of chips goes after '='; in a word of its own it is the first argument.
      {"chipput",
       {"--repeat", "5", img, "27256"},
       "'5' after --repeat is taken for an argument; a count goes in the same word: "
       "--repeat=5; see chipput --help"},
      // After `--` a word is an argument, however it reads.
      {"chipchk",
       {"--", "-q"},
       "type '-q': not a chip type; use 27256, 27128 or 2764; see chipchk --help"},
      {"chipchk",
       {"-q", "--", "27256", "-q"},
       "expected TYPE, got 2 arguments; see chipchk --help"},
  };
  for (const Case& c : cases) {
    std::string shown = c.tool;
    for (const std::string& a : c.args) shown += " " + a;
    SCOPED_TRACE(shown);
    std::remove(trace().c_str());
    ToolResult r = RunTool(Run(c.tool, c.args));
    EXPECT_EQ(r.exit_code, 64);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("->Tip eproma"), std::string::npos) << r.err;
    EXPECT_EQ(LastLine(r.err), std::string(c.tool) + ": " + c.line + "\n");
    // Refused, the command line moved no line of either programmer.
    std::vector<TraceEntry> entries = ReadTrace(trace());
    EXPECT_FALSE(AnyLineCommand(entries, 0x378));
    EXPECT_FALSE(AnyLineCommand(entries, 0x278));
  }
}

// A refused option may be a mistyped --port: nothing is probed and no setting is read, so
// not even the trace is opened.
TEST_F(CommandLineTest, ARefusedOptionReachesNoPort) {
  std::string img = dir_.File("img.hex");
  WriteFileBytes(img, FixtureBytes(64));
  const std::vector<std::string> kLines[] = {
      {"chipchk", "-p", "3", "27256"},
      {"chipchk", "--frob", "27256"},
      // --port and --format take their words exactly: no white space, sign or number that
      // wraps to a port.
      {"chipput", "--port= 1", img, "27256"},
      {"chipchk", "--port=\t2", "27256"},
      {"chipget", "--port=1\n", img, "27256"},
      {"chipchk", "-p", "+1", "27256"},
      {"chipchk", "-p", "-2", "27256"},
      {"chipchk", "--port=4294967297", "27256"},
      {"chipchk", "--port=01", "27256"},
      {"chipput", "-f", "ihex ", img, "27256"},
      {"chipget", "-f", "\nsrec", img, "27256"},
      {"chipget", "--format=+raw", img, "27256"},
      {"chipput", "--base=\t4096", img, "27256"},
      {"chipput", "--base=-1", img, "27256"},
      {"chipput", "--base=0x100000000", img, "27256"},
      // The window of the chip named runs past 32 bits: known before any port, too.
      {"chipput", "--base=0xFFFF8001", img, "27256"},
      {"chipput", "--base=0xFFFFE001", img, "2764"},
  };
  for (const std::vector<std::string>& line : kLines) {
    std::vector<std::string> args(line.begin() + 1, line.end());
    SCOPED_TRACE(line[0] + " " + args.front());
    std::remove(trace().c_str());
    ToolRun run = Run(line[0], args);
    // Read, this setting would end the tool with 78.
    run.env["LPTBURN_CLOCK"] = "bogus";
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.exit_code, 64);
    EXPECT_EQ(r.err.find("lptburn"), std::string::npos) << "no banner, no detection";
    EXPECT_EQ(r.err.find("LPTBURN_CLOCK"), std::string::npos) << "no setting read";
    EXPECT_NE(r.err.find("->Tip eproma"), std::string::npos);
    EXPECT_NE(access(trace().c_str(), F_OK), 0) << "the trace was opened";
  }
}

TEST_F(CommandLineTest, OptionsInEachPlaceTheyMayStand) {
  struct Case {
    std::vector<std::string> args;
    const char* port;  // on the banner
    bool quiet;
  } cases[] = {
      {{"27256"}, "LPT1", false},
      {{"-q", "27256"}, "LPT1", true},
      {{"--quiet", "-p", "2", "27256"}, "LPT2", true},
      {{"-qp2", "27256"}, "LPT2", true},
      {{"-p", "LPT2", "-q", "27256"}, "LPT2", true},
      {{"--port=1", "--", "27256"}, "LPT1", false},
      {{"--", "27256"}, "LPT1", false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " " + a;
    SCOPED_TRACE(shown);
    ToolRun run = Run("chipchk", c.args);
    run.env.erase("LPTBURN_TRACE");
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.rfind("\r\n" + BannerOf("chipchk") + "na " + c.port + "\r\n", 0), 0u);
    EXPECT_EQ(r.err.find('\b') == std::string::npos, c.quiet);
    EXPECT_NE(r.err.find("Eprom je prazen\r\n"), std::string::npos);
  }
}

TEST_F(CommandLineTest, HelpAndVersionWinAnywhereBeforeTheEndOfOptions) {
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    std::string out_starts;  // empty: not answered, the usage text instead
  } cases[] = {
      {"chipput", {"--help", "27256"}, "Usage: chipput"},
      {"chipput", {"x.bin", "27256", "-h"}, "Usage: chipput"},
      {"chipget", {"-V", "x.bin"}, VersionLine("chipget")},
      {"chipchk", {"27256", "--version"}, VersionLine("chipchk")},
      {"chipchk", {"--frob", "-h"}, "Usage: chipchk"},
      {"chipchk", {"-p", "9", "--version"}, VersionLine("chipchk")},
      {"chipchk", {"--", "-h"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args.back());
    std::remove(trace().c_str());
    ToolResult r = RunTool(Run(c.tool, c.args));
    if (c.out_starts.empty()) {
      EXPECT_EQ(r.exit_code, 64);
      EXPECT_EQ(r.out, "");
      continue;
    }
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind(c.out_starts, 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    // Answered before any setting is read: no trace was even opened.
    EXPECT_NE(access(trace().c_str(), F_OK), 0);
  }
  // Help or version that cannot be written is no answer: a full disk, a closed output.
  for (const char* word : {"--help", "-V"}) {
    for (const char* to : {">/dev/full", ">&-"}) {
      SCOPED_TRACE(std::string(word) + " " + to);
      std::string command = ToolPath("chipchk") + " " + word + " " + to + " 2>/dev/null";
      int status = std::system(command.c_str());
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 74);
    }
  }
}

// Each tool is a row of its own, so their long read passes run side by side.
struct QuietCase : NamedRow {
  const char* tool;
  std::vector<std::string> args;  // "IMG" and "OUT" stand for the files in the test's folder
};

class QuietTest : public CommandLineTest, public ::testing::WithParamInterface<QuietCase> {};

// Takes out each progress field: digits, blanks and a percent sign, then its backspaces.
std::string WithoutProgressFields(const std::string& err) {
  std::string kept;
  size_t i = 0;
  while (i < err.size()) {
    size_t j = i;
    while (j < err.size() && (err[j] == ' ' || err[j] == '%' || (err[j] >= '0' && err[j] <= '9'))) {
      ++j;
    }
    size_t k = j;
    while (k < err.size() && err[k] == '\b') ++k;
    if (j > i && k > j) {
      i = k;
      continue;
    }
    kept.append(err, i, std::max(j, i + 1) - i);
    i = std::max(j, i + 1);
  }
  return kept;
}

TEST_P(QuietTest, LeavesOutEveryProgressFieldAndNothingElse) {
  const QuietCase& c = GetParam();
  WriteFileBytes(dir_.File("img.bin"), FixtureBytes(300));
  std::vector<ToolResult> results;
  std::vector<std::vector<std::string>> traffic;
  for (bool quiet : {false, true}) {
    std::remove(dir_.File("chip1.bin").c_str());
    std::remove(trace().c_str());
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
      args.push_back(a == "IMG" ? dir_.File("img.bin") : a == "OUT" ? dir_.File("out.bin") : a);
    }
    if (quiet) args.insert(args.begin(), "-q");
    ToolRun run = Run(c.tool, args);
    run.env["LPTBURN_LPT2"] = "none";
    results.push_back(RunTool(run));
    traffic.push_back(PortTraffic(ReadTrace(trace()), 0x378));
  }
  EXPECT_EQ(results[0].exit_code, results[1].exit_code);
  EXPECT_NE(results[0].err.find('\b'), std::string::npos);
  EXPECT_EQ(results[1].err.find('\b'), std::string::npos);
  EXPECT_EQ(WithoutProgressFields(results[0].err), results[1].err);
  // The programmer sees the same run.
  EXPECT_EQ(traffic[0], traffic[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, QuietTest,
    ::testing::Values(QuietCase{"chipchk", "chipchk", {"27256"}},
                      QuietCase{"chipput", "chipput", {"IMG", "27256"}},
                      QuietCase{"chipget", "chipget", {"OUT", "2764"}},
                      // A failure keeps its address line: the field is gone, the line end stays.
                      QuietCase{"chipchk_failing", "chipchk", {"2764"}}),
    RowName());

TEST_F(CommandLineTest, PortOptionTouchesOnlyItsPort) {
  std::vector<uint8_t> image = FixtureBytes(128);
  WriteFileBytes(dir_.File("img.bin"), image);
  std::vector<uint8_t> other = FixtureBytes(32768);
  for (uint8_t& b : other) b ^= 0x5A;
  for (int port : {1, 2}) {
    SCOPED_TRACE(port);
    // A programmer on each port; the one not asked for holds a chip of its own.
    std::string mine = dir_.File(port == 1 ? "chip1.bin" : "chip2.bin");
    std::string theirs = dir_.File(port == 1 ? "chip2.bin" : "chip1.bin");
    std::remove(mine.c_str());
    WriteFileBytes(theirs, other);
    std::remove(trace().c_str());
    ToolResult r =
        RunTool(Run("chipput", {"-q", "-p", std::to_string(port), dir_.File("img.bin"), "27256"}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(
        r.err.rfind("\r\n" + BannerOf("chipput") + "na LPT" + std::to_string(port) + "\r\n", 0),
        0u);
    std::vector<TraceEntry> entries = ReadTrace(trace());
    EXPECT_TRUE(PortTraffic(entries, port == 1 ? 0x278 : 0x378).empty());
    EXPECT_FALSE(PortTraffic(entries, port == 1 ? 0x378 : 0x278).empty());
    std::vector<uint8_t> burnt = ReadFileBytes(mine);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), burnt.begin()));
    EXPECT_EQ(ReadFileBytes(theirs), other);
  }
}

}  // namespace
