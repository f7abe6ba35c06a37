// Signals and a console that stops working: every way the process can be told to end,
// short of SIGKILL, leaves the programmer without voltage.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "tests/e2e/e2e_util.h"
#include "tests/support/test_support.h"

namespace {

class SignalTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(image(), FixtureBytes(32768)); }
  ToolRun Run(const std::string& tool) {
    std::vector<std::string> args;
    if (tool == "chipput") args = {image(), "27256"};
    if (tool == "chipget") args = {dir_.File("dump.bin"), "27256"};
    if (tool == "chipchk") args = {"27256"};
    ToolRun run{tool, args, {}, std::nullopt};
    run.env = SimEnv(Sim("27256", chip()), trace());
    return run;
  }
  std::string image() const { return dir_.File("image.bin"); }
  std::string chip() const { return dir_.File("chip.bin"); }
  std::string trace() const { return dir_.File("trace"); }
  void Fresh() {
    std::remove(chip().c_str());
    std::remove(trace().c_str());
    std::remove(dir_.File("dump.bin").c_str());
  }
  std::vector<unsigned> Commands() { return LatchedCommands(ReadTrace(trace()), 0x378); }
  bool VoltageOn() {
    // On when the last voltage command switched it on.
    std::vector<unsigned> c = Commands();
    for (auto it = c.rbegin(); it != c.rend(); ++it) {
      if (*it == 0x06) return true;
      if (*it == 0x07) return false;
    }
    return false;
  }
  TempDir dir_;
};

TEST_F(SignalTest, TermAndHupActAsABreakInEveryPhase) {
  struct Phase {
    const char* name;
    const char* tool;
    bool at_prompt;
    const char* when;
    int delay_ms;
    bool real_clock;
    const char* next_text;  // the console text after which the break is acted on
    const char* standing;   // how the last line, where the chip stands, begins
  } phases[] = {
      // At the prompt a moment after it appeared, as a person would (see PtyTool::Send).
      {"chipchk prompt", "chipchk", true, "[space]\r\n", 100, false, "Testiranje...\r\n",
       "stopped before the test: no byte was tested\n"},
      {"chipget prompt", "chipget", true, "[space]\r\n", 100, false, "Branje...\r\n",
       "DUMP was not written\n"},
      {"chipput prompt", "chipput", true, "[space]\r\n", 100, false, "Programiranje...\r\n",
       "stopped before programming: the chip is untouched\n"},
      {"chipput programming", "chipput", false, "Programiranje...\r\n", 1200, true, nullptr,
       "stopped at 0x"},
  };
  for (int sig : {SIGTERM, SIGHUP}) {
    for (const Phase& p : phases) {
      SCOPED_TRACE(std::string(p.name) + (sig == SIGTERM ? " SIGTERM" : " SIGHUP"));
      Fresh();
      ToolRun run = Run(p.tool);
      run.hold_stdin_open = p.at_prompt;
      if (p.real_clock) run.env["LPTBURN_CLOCK"] = "real";
      run.signal_number = sig;
      run.signal_when = p.when;
      run.signal_delay_ms = p.delay_ms;
      ToolResult r = RunTool(run);
      EXPECT_EQ(r.exit_code, 255);
      std::string standing = std::string(p.tool) + ": " + p.standing;
      if (size_t at = standing.find("DUMP"); at != std::string::npos) {
        standing.replace(at, 4, dir_.File("dump.bin"));
      }
      std::string tail = std::string(p.next_text ? p.next_text : "") + "^C\r\n" + standing;
      size_t at = r.err.rfind(tail);
      ASSERT_NE(at, std::string::npos) << r.err.substr(r.err.rfind('\r') + 1);
      // That line is the last.
      EXPECT_EQ(r.err.find('\n', at + tail.size() - 1), r.err.size() - 1);
      EXPECT_FALSE(VoltageOn());
      if (p.real_clock) {
        std::vector<unsigned> c = Commands();
        EXPECT_EQ(std::vector<unsigned>(c.end() - 4, c.end()),
                  (std::vector<unsigned>{0x0B, 0x09, 0x07, 0x0F}));
      }
    }
  }
}

// Under nohup the hang-up was ignored before the tool started, and stays so: the terminal
// going away mid-programming leaves the chip to be finished and verified.
TEST_F(SignalTest, HangUpIgnoredAtTheStartLetsTheChipFinish) {
  std::vector<uint8_t> bytes = FixtureBytes(512);
  WriteFileBytes(image(), bytes);
  ToolRun run = Run("chipput");
  run.env["LPTBURN_CLOCK"] = "real";
  run.start_with_hangup_ignored = true;
  run.signal_number = SIGHUP;
  run.signal_when = "Programiranje...";
  run.signal_delay_ms = 1100;  // past the settle second: the pulses run
  run.signal_repeat_ms = 100;
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Verifikacija uspe"), std::string::npos) << r.err;
  std::vector<uint8_t> burnt = ReadFileBytes(chip());
  ASSERT_GE(burnt.size(), bytes.size());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), burnt.begin()));
  EXPECT_FALSE(VoltageOn());
}

// The signal mask survives exec: a tool started with its breaks blocked still hears them.
TEST_F(SignalTest, BreakAtThePromptIsHeardEvenIfTheParentHadItBlocked) {
  for (int sig : {SIGHUP, SIGTERM}) {
    Fresh();
    ToolRun run = Run("chipput");
    run.hold_stdin_open = true;
    run.start_with_breaks_blocked = true;
    run.signal_number = sig;
    run.signal_when = "[space]\r\n";
    run.signal_delay_ms = 100;
    run.timeout_ms = 20000;
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.exit_code, 255) << sig;
  }
}

TEST_F(SignalTest, BreakDuringAReadPassEndsIt) {
  for (const char* tool : {"chipget", "chipchk"}) {
    SCOPED_TRACE(tool);
    Fresh();
    WriteFileBytes(chip(), std::vector<uint8_t>(32768, 0xFF));
    ToolRun run = Run(tool);
    // Not reading the console makes the tool wait inside its pass.
    run.err_pipe_bytes = 4096;
    run.stop_reading_err_when = std::string(tool) == "chipget" ? "Branje..." : "Testiranje...";
    run.signal_number = SIGTERM;
    run.signal_when = run.stop_reading_err_when;
    run.signal_delay_ms = 300;
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(access(dir_.File("dump.bin").c_str(), F_OK), 0);
  }
}

// A break or another ending signal with the voltage on and a console nobody reads: the safe
// end follows the last programming access at once, and only then does the console get its
// time (the pending text's wait, the echo's).
// Each signal is its own row, so the rows' waits on the stalled console run side by side.
struct EndingSignal {
  int number;
  int exit_code;
};

class FullConsolePipeTest : public SignalTest,
                            public ::testing::WithParamInterface<EndingSignal> {};

TEST_P(FullConsolePipeTest, DoesNotKeepTheVoltageOn) {
  const auto [sig, code] = GetParam();
  ToolRun run = Run("chipput");
  run.env["LPTBURN_CLOCK"] = "real";
  run.err_pipe_bytes = 4096;
  run.stop_reading_err_when = "Programiranje...";
  run.signal_number = sig;
  run.signal_when = "Programiranje...";
  run.signal_delay_ms = 2500;  // by then the tool is blocked on a progress write
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, code);
  std::vector<unsigned> c = Commands();
  ASSERT_GE(c.size(), 4u);
  EXPECT_EQ(std::vector<unsigned>(c.end() - 4, c.end()),
            (std::vector<unsigned>{0x0B, 0x09, 0x07, 0x0F}));
  std::vector<TraceEntry> seen = ReadTrace(trace());
  std::vector<unsigned> timer;
  for (const TraceEntry& e : seen) {
    if (e.out && e.port == 0x40) timer.push_back(e.value);
  }
  EXPECT_EQ(timer, (std::vector<unsigned>{0x53, 0x02, 0x00, 0x00}));
  // The safe end starts with the timer's standard rate.
  auto safe = std::find_if(seen.begin(), seen.end(), [](const TraceEntry& e) {
    return e.out && e.port == 0x40 && e.value == 0x00;
  });
  ASSERT_NE(safe, seen.end());
  auto last = std::find_if(std::make_reverse_iterator(safe), seen.rend(),
                           [](const TraceEntry& e) { return e.port >= 0x378 && e.port <= 0x37A; });
  ASSERT_NE(last, seen.rend());
  // Well below the 100 ms either console wait took before the safe end.
  EXPECT_LT(safe->us - last->us, 50000.0);
}

INSTANTIATE_TEST_SUITE_P(Signals, FullConsolePipeTest,
                         ::testing::Values(EndingSignal{SIGTERM, 255},
                                           EndingSignal{SIGQUIT, 128 + SIGQUIT}),
                         [](const ::testing::TestParamInfo<EndingSignal>& row) {
                           return std::string(row.param.number == SIGTERM ? "SIGTERM" : "SIGQUIT");
                         });

TEST_F(SignalTest, ConsoleReaderGoingAwayIsARunTimeErrorWithTheVoltageOff) {
  ToolRun run = Run("chipput");
  run.env["LPTBURN_CLOCK"] = "real";
  run.close_err_when = "Programiranje...";
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 162);
  EXPECT_EQ(r.out.substr(0, 21), "Runtime error 162 at ");
  // With the console gone, where the chip stands follows the report, as the last line.
  size_t standing = r.out.find(".\r\nchipput: stopped at 0x");
  ASSERT_NE(standing, std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with(" 27256\n")) << r.out;
  EXPECT_NE(r.out.find("; finish with chipput --skip-matching "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\n', standing + 3), r.out.size() - 1) << r.out;
  EXPECT_FALSE(VoltageOn());
  std::vector<unsigned> c = Commands();
  EXPECT_EQ(std::vector<unsigned>(c.end() - 4, c.end()),
            (std::vector<unsigned>{0x0B, 0x09, 0x07, 0x0F}));
}

TEST_F(SignalTest, ClosedStandardErrorStopsBeforeAnyLineMoves) {
  for (const char* tool : {"chipput", "chipget", "chipchk"}) {
    SCOPED_TRACE(tool);
    Fresh();
    ToolRun run = Run(tool);
    run.close_stderr = true;
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.exit_code, 103);
    EXPECT_EQ(r.out.substr(0, 21), "Runtime error 103 at ");
    EXPECT_TRUE(Commands().empty());
  }
}

}  // namespace
