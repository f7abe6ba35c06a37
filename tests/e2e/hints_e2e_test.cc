// The hints after the tools' own texts when the programmer is not where the tool looks, and
// after a run whose timing did not hold: each says what happened, not what might have.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"
#include "tests/support/test_support.h"

namespace {

const std::string kNoProgrammer = "\r\n" + BannerOf("chipchk") + "Napaka programatorja!\a\r\n";

class HintsTest : public ::testing::Test {
 protected:
  std::string Sim(const std::string& name) { return "sim:27256:" + dir_.File(name); }
  TempDir dir_;
};

TEST_F(HintsTest, WhereNothingAnsweredEachPlaceTriedIsNamed) {
  struct Case {
    const char* name;
    std::string lpt1, lpt2;
    std::vector<std::string> options;
    int exit_code;
    // The whole console; where it ends in "; " instead of a line end, the rest is one line
    // of what the kernel lacks, which depends on the machine (ListPortsTest makes them).
    std::string err;
  } cases[] = {
      {"no node at either place",
       "/nonexistent/parport0",
       "/nonexistent/parport1",
       {},
       69,
       std::string(kNoProgrammer) +
           "chipchk: no parallel port: LPT1 is /nonexistent/parport0 (LPTBURN_LPT1) and LPT2 is "
           "/nonexistent/parport1 (LPTBURN_LPT2), neither exists; "},
      // A port that is there but where nothing answers: the programmer is off or its cable
      // out; the missing LPT2 node still counts, as nothing was found.
      {"empty port, no node",
       "empty",
       "/nonexistent/parport1",
       {},
       69,
       std::string(kNoProgrammer) +
           "chipchk: LPT1 (empty): no programmer answered there; is the programmer switched "
           "on, and its cable plugged in at both ends?\n"
           "chipchk: no parallel port: LPT2 is /nonexistent/parport1 (LPTBURN_LPT2), which does "
           "not exist; "},
      {"empty port only",
       "empty",
       "none",
       {},
       69,
       std::string(kNoProgrammer) +
           "chipchk: LPT1 (empty): no programmer answered there; is the programmer switched "
           "on, and its cable plugged in at both ends?\n"},
      {"nowhere to look",
       "none",
       "none",
       {},
       69,
       std::string(kNoProgrammer) +
           "chipchk: no port to look on: LPTBURN_LPT1 and LPTBURN_LPT2 are none; set one to the "
           "port's node (/dev/parportN)\n"},
      // Asked for LPT2 only, the programmer on LPT1 is no answer, and LPT1 is not named.
      {"the other port asked for",
       "sim",
       "/nonexistent/parport1",
       {"-p", "2"},
       69,
       std::string(kNoProgrammer) +
           "chipchk: no parallel port: LPT2 is /nonexistent/parport1 (LPTBURN_LPT2), which does "
           "not exist; "},
      // Found on LPT2: the missing LPT1 node is nothing the user need hear of.
      {"programmer on LPT2",
       "/nonexistent/parport0",
       "sim",
       {"-q"},
       0,
       "\r\n" + BannerOf("chipchk") +
           "na LPT2\r\n"
           "Vstavi EPROM 27256 v podno\xA7je in pritisni [space]\r\n"
           "Testiranje...\r\n"
           "Eprom je prazen\r\n"
           "Vzami EPROM iz programatorja.\r\n"
           "chipchk: " +
           ChipSumText(std::vector<uint8_t>(32768, 0xFF)) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.options;
    args.push_back("27256");
    ToolRun run{"chipchk", args, {}, std::nullopt};
    run.env = {{"LPTBURN_LPT1", c.lpt1 == "sim" ? Sim("one.bin") : c.lpt1},
               {"LPTBURN_LPT2", c.lpt2 == "sim" ? Sim("two.bin") : c.lpt2}};
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.exit_code, c.exit_code);
    if (c.err.ends_with("\n")) {
      EXPECT_EQ(r.err, c.err);
    } else {
      EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
      std::string rest = r.err.substr(std::min(c.err.size(), r.err.size()));
      EXPECT_TRUE(rest.ends_with("\n") && rest.find('\n') == rest.size() - 1) << rest;
    }
  }
}

// With one node there ppdev is loaded: the missing one is a port this machine lacks.
TEST_F(HintsTest, AMissingNodeBesideAnotherIsNoMissingModule) {
#ifdef LPTBURN_SANITIZED
  GTEST_SKIP() << "the preloaded emulator does not mix with the sanitizers' runtimes";
#endif
  std::string node = dir_.File("parport0");
  WriteFileBytes(node, {});
  ToolRun run{"chipchk", {"27256"}, {}, std::nullopt};
  run.env = PpdevEmuEnv(node, "27256:" + dir_.File("chip.bin"), dir_.File("state"));
  run.env["LPTBURN_EMU_FAULTS"] = "eacces";
  run.env["LPTBURN_LPT2"] = "/nonexistent/parport1";
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 69);
  EXPECT_EQ(r.err, std::string(kNoProgrammer) + "chipchk: " + node +
                       ": Permission denied; add your user to group lp (then log in again), or "
                       "check the node's mode\n"
                       "chipchk: no parallel port: LPT2 is /nonexistent/parport1 (LPTBURN_LPT2), "
                       "which does not exist; set LPTBURN_LPT2 to the port's node, or to none\n");
}

TEST_F(HintsTest, AProgrammerThatStopsAnsweringIsNamedByItsPlace) {
  ToolRun run{"chipchk", {"-q", "27256"}, {}, std::nullopt};
  run.env = {{"LPTBURN_LPT1", "none"}, {"LPTBURN_LPT2", Sim("c.bin") + ":unplug=100"}};
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 69);
  EXPECT_NE(r.err.find("Napaka programatorja!\a\r\nchipchk: LPT2 (" + Sim("c.bin") +
                       ":unplug=100): the programmer stopped answering; is it still switched "
                       "on, and its cable plugged in?\n"),
            std::string::npos)
      << r.err;
}

// Late ticks on the real clock: with real-time priority granted nothing more could be asked
// of the tool, so the machine is named; without it, the priority. A row each, so the two
// real-clock runs go side by side. A few bytes are enough: the stall comes within the first.
class LateTicksTest : public HintsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LateTicksTest, PointAtWhatHeldThemBack) {
#ifdef LPTBURN_SANITIZED
  GTEST_SKIP() << "the preloaded emulator does not mix with the sanitizers' runtimes";
#endif
  const bool nort = GetParam();
  const std::string kNoPriority = "chipput: clock: no real-time priority";
  const std::string kMachine = "the result stands; machine load or power saving\n";
  const std::string kPriority = "the result stands; no real-time priority\n";
  std::string node = dir_.File("parport0");
  WriteFileBytes(node, {});
  std::vector<uint8_t> image = FixtureBytes(16);
  WriteFileBytes(dir_.File("image.bin"), image);
  ToolRun run{"chipput", {"-q", dir_.File("image.bin"), "2764"}, {}, std::nullopt};
  run.env = PpdevEmuEnv(node, "2764:" + dir_.File("chip.bin"), dir_.File("state"));
  // One access of the tick routine takes 30 ms: a pulse that overruns its tick.
  run.env["LPTBURN_EMU_FAULTS"] = std::string(nort ? "nort," : "") + "tickstall=20:30";
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  size_t timing = r.err.find("chipput: timing: ");
  ASSERT_NE(timing, std::string::npos) << r.err;
  bool granted = r.err.find(kNoPriority) == std::string::npos;
  if (nort) {
    EXPECT_FALSE(granted);
  }
  // A machine that refuses the priority without the fault (a container's limit) is told
  // the same as one that runs with the fault.
  // The cause where it fits in one line of 100 characters, the tool's name included.
  std::string line = r.err.substr(timing, r.err.find('\n', timing) + 1 - timing);
  EXPECT_LE(line.size(), 101u) << line;
  if (!line.ends_with("the result stands\n")) {
    EXPECT_TRUE(line.ends_with(granted ? kMachine : kPriority)) << line;
  }
  std::vector<uint8_t> burnt = ReadFileBytes(dir_.File("chip.bin"));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), burnt.begin()));
}

INSTANTIATE_TEST_SUITE_P(Priority, LateTicksTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& row) {
                           return std::string(row.param ? "nort" : "real_time");
                         });

}  // namespace
