// chipchk --pin-test on the simulator: the trace, replayed as the programmer takes it,
// holds one line changed per step and it is the line the step names; a stuck data line is
// found by the automatic part; a break with the voltage on ends it at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <regex>

#include "tests/e2e/e2e_util.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kSteps = 58;
constexpr unsigned kData = 0x378, kControl = 0x37A;

// The programmer's outputs: the eight control lines, the data latch's eight, the counter's
// twelve.
using Lines = std::array<int, 28>;

int LineIndex(const std::string& name) {
  const char* control[] = {"A12", "A13", "A14", "VPP_N", "OE_N", "CE_N", "COUNT", "RESET"};
  for (int i = 0; i < 8; ++i) {
    if (name == control[i]) return i;
  }
  if (name[0] == 'D') return 8 + std::stoi(name.substr(1));
  return 16 + std::stoi(name.substr(1));
}

// The lines at each pause of the programmer's port (the timer's ticks go on meanwhile):
// where a step waits.
std::vector<Lines> LinesAtPauses(const std::vector<TraceEntry>& all, double pause_us) {
  std::vector<TraceEntry> trace;
  for (const TraceEntry& e : all) {
    if (e.port >= kData && e.port <= kControl) trace.push_back(e);
  }
  std::vector<Lines> at_pauses;
  Lines lines{};
  lines.fill(1);
  unsigned data = 0, control = 0x0C, counter = 0;
  auto set_counter = [&] {
    for (int bit = 0; bit < 12; ++bit) lines[16 + bit] = (counter >> bit) & 1;
  };
  for (size_t i = 0; i < trace.size(); ++i) {
    const TraceEntry& e = trace[i];
    if (e.out && e.port == kData) data = e.value;
    if (e.out && e.port == kControl) {
      if ((control & 0x02) == 0 && (e.value & 0x02) != 0) {
        int line = (data >> 1) & 7, level = data & 1;
        if (line == 6 && lines[6] == 0 && level == 1 && lines[7] == 0)
          counter = (counter + 1) % 4096;
        lines[line] = level;
        if (lines[7] == 1) counter = 0;
        set_counter();
      }
      if ((control & 0x01) == 0 && (e.value & 0x01) != 0) {
        for (int bit = 0; bit < 8; ++bit) lines[8 + bit] = (data >> bit) & 1;
      }
      control = e.value;
    }
    if (i + 1 < trace.size() && trace[i + 1].us - e.us >= pause_us) at_pauses.push_back(lines);
  }
  return at_pauses;
}

struct Step {
  std::string name;
  int level;
};

std::vector<Step> NamedSteps(const std::string& err) {
  std::vector<Step> steps;
  std::regex line(R"(chipchk: pin test \d+ of 58: (\w+) at (\d))");
  for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator();
       ++it) {
    steps.push_back({(*it)[1], std::stoi((*it)[2])});
  }
  return steps;
}

// When the voltage's command was latched last, and the first command that switched it off
// after that; -1 for none.
std::pair<double, double> VoltageOnAndOff(const std::vector<TraceEntry>& trace) {
  double on = -1, off = -1;
  unsigned data = 0;
  for (const TraceEntry& e : trace) {
    if (e.out && e.port == kData) data = e.value;
    bool latched = e.out && e.port == kControl && e.value == 0x03;
    if (latched && data == 0x06) {
      on = e.us;
      off = -1;
    }
    if (latched && data == 0x07 && on >= 0 && off < 0) off = e.us;
  }
  return {on, off};
}

std::string LastLine(const std::string& err) {
  size_t start = err.rfind('\n', err.size() - 2);
  return err.substr(start + 1, err.size() - start - 2);
}

class PinTestTest : public ::testing::Test {
 protected:
  ToolRun Run(const std::string& option, const std::string& sim_options = "") {
    return {"chipchk",
            {option, "27256"},
            SimEnv(Sim("27256", dir_.File("chip.bin"), sim_options), dir_.File("trace")),
            std::nullopt};
  }
  TempDir dir_;
};

TEST_F(PinTestTest, EachStepChangesTheOneLineItNames) {
  ToolResult r = RunTool(Run("--pin-test=1"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(LastLine(r.err),
            "chipchk: pin test: the data latch reads back as latched, each line alone high and "
            "alone low: no data line stuck or shorted");
  std::vector<Step> steps = NamedSteps(r.err);
  std::vector<TraceEntry> trace = ReadTrace(dir_.File("trace"));
  std::vector<Lines> pauses = LinesAtPauses(trace, 900000);
  ASSERT_EQ(steps.size(), size_t{kSteps});
  ASSERT_EQ(pauses.size(), size_t{kSteps});
  EXPECT_EQ(pauses[0][LineIndex(steps[0].name)], steps[0].level);
  for (int k = 1; k < kSteps; ++k) {
    SCOPED_TRACE("step " + std::to_string(k + 1) + ": " + steps[k].name);
    int changed = 0;
    for (size_t line = 0; line < pauses[k].size(); ++line)
      changed += pauses[k][line] != pauses[k - 1][line];
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(pauses[k][LineIndex(steps[k].name)], steps[k].level);
  }
  // The voltage went on once, for the step's second, and is off at the end.
  std::vector<unsigned> commands = LatchedCommands(trace, kData);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x06u), 1);
  auto [on, off] = VoltageOnAndOff(trace);
  EXPECT_GE(off - on, 1000000 - 1);
  EXPECT_LE(off - on, 1000000 + 1000);
  EXPECT_EQ(pauses.back()[3], 1);
}

TEST_F(PinTestTest, TheAutomaticPartFindsAStuckDataLine) {
  struct Case {
    const char* fault;
    const char* found;
  } cases[] = {{"dline=2:0", "D2 (socket pin 13) stuck at 0"},
               {"dline=5:1", "D5 (socket pin 17) stuck at 1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ToolResult r = RunTool(Run("--pin-test=0.1", c.fault));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(LastLine(r.err),
              std::string("chipchk: pin test: the data latch read back with the socket empty: ") +
                  c.found);
  }
}

TEST_F(PinTestTest, ABreakWithTheVoltageOnSwitchesItOffAtOnce) {
  ToolRun run = Run("--pin-test=1");
  run.env["LPTBURN_CLOCK"] = "real";
  run.signal_number = SIGTERM;
  run.signal_when = "VPP_N at 0";
  run.signal_delay_ms = 300;
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 255);
  // From the port's side: the voltage's command, then its end, the break's 300 ms and at
  // most 100 ms more apart (the step itself would have held it 1 s).
  std::vector<TraceEntry> trace = ReadTrace(dir_.File("trace"));
  auto [on, off] = VoltageOnAndOff(trace);
  ASSERT_GE(on, 0);
  ASSERT_GT(off, on);
  EXPECT_GE(off - on, 300000);
  EXPECT_LT(off - on, 300000 + 100000);
  std::vector<unsigned> commands = LatchedCommands(trace, kData);
  EXPECT_EQ(commands.back(), 0x0Fu);  // the safe end's last: RESET held
}

// Steps that wait for a key take one line of a script each; the voltage's step, left
// without one, ends by itself after 10 s on the clock, its looks at the keyboard included.
TEST_F(PinTestTest, TheVoltagesStepEndsAfterTenSecondsWithoutAKey) {
  ToolRun run = Run("--pin-test");
  run.env["LPTBURN_CLOCK"] = "real";
  run.answers.push_back({.when = "press one when the socket is empty"});
  for (int step = 1; step <= kSteps; ++step) {
    if (step == 7) continue;
    run.answers.push_back({.when = "pin test " + std::to_string(step) + " of 58:"});
  }
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(NamedSteps(r.err).size(), size_t{kSteps});
  auto [on, off] = VoltageOnAndOff(ReadTrace(dir_.File("trace")));
  ASSERT_GE(on, 0);
  EXPECT_GE(off - on, 10000000 - 1);
  EXPECT_LE(off - on, 10000000 + 50000);
}

TEST_F(PinTestTest, AStepTimeOutOfRangeIsRefusedBeforeThePort) {
  for (const char* option : {"--pin-test=0.05", "--pin-test=601", "--pin-test=x", "--pin-test="}) {
    SCOPED_TRACE(option);
    ToolResult r = RunTool(Run(option));
    EXPECT_EQ(r.exit_code, 64);
    EXPECT_TRUE(ReadTrace(dir_.File("trace")).empty());
  }
}

}  // namespace
