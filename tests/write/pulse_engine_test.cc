// The pulse engine's state machine, run step by step with substitute line and compare
// operations, and its timer set-up on the bus.
#include "write/pulse_engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/frame.h"
#include "core/port_protocol.h"
#include "pc/machine/clock.h"
#include "pc/machine/io_bus.h"
#include "pc/machine/trace.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_state.h"

namespace {

// What a step did: "OE0" for SetLine(OE_N, 0), "CMP" for a compare read.
std::vector<std::string> g_calls;
std::vector<uint8_t> g_compare_script;  // compare bits to return, in order; then 1
// The level each line was last set to, indexed by line number, for checks on how a byte leaves the
// lines.
uint8_t g_lines[8];

// Lines a step has no business driving still get a name, such as "L3", so an unexpected one shows
// up in the call list.
std::string LineName(uint8_t line) {
  switch (line) {
    case CE_N:
      return "CE";
    case OE_N:
      return "OE";
    case A14_PGM:
      return "PGM";
    default:
      return "L" + std::to_string(line);
  }
}

void FakeSetLine(uint8_t line, uint8_t level) {
  g_calls.push_back(LineName(line) + std::to_string(level));
  g_lines[line] = level;
}

// A bit of 0 means the byte matches. Once the script is used up the answer is 1, so a read nobody
// planned counts as a miss and is still logged as "CMP".
uint8_t FakeCompare() {
  g_calls.push_back("CMP");
  if (g_compare_script.empty()) return 1;
  uint8_t bit = g_compare_script.front();
  g_compare_script.erase(g_compare_script.begin());
  return bit;
}

const PulseOps kFake = {FakeSetLine, FakeCompare};

using StepFn = void (*)(const PulseOps&);

// The two forms of the step function, each with the line that carries its programming pulse.
struct Variant {
  const char* name;
  StepFn step;
  uint8_t pulse_line;
};
const Variant kCe = {"Ce", PulseStepCe, CE_N};
const Variant kPgm = {"Pgm", PulseStepPgm, A14_PGM};

class PulseStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_compare_script.clear();
    // 1 is the inactive level of CE, OE and PGM, which are active low.
    for (uint8_t& l : g_lines) l = 1;
    PulseCounter = kPulseIdle;
  }
};

TEST_F(PulseStepTest, EveryRowOfTheStateTable) {
  const std::vector<std::string> ce_window = {"OE0", "CMP", "OE1"};
  const std::vector<std::string> pgm_window = {"PGM1", "OE0", "CMP", "OE1", "PGM0"};
  struct Row {
    uint8_t start;
    int compare;  // -1: not read
    std::vector<std::string> ce, pgm;
    uint8_t end;
  };
  // The rows outside the loops: 0 starts the pulse, 26 ends it, 25 is idle and stays there. A miss
  // in window 24, the last, goes to idle. It stands here because the loop below leaves it out.
  std::vector<Row> rows = {
      {0, -1, {"CE0"}, {"CE0", "PGM0"}, 1},
      {24, 1, ce_window, pgm_window, 25},
      {26, -1, {"CE1"}, {"PGM1", "CE1"}, 25},
      {25, -1, {}, {}, 25},
  };
  for (uint8_t n = 1; n <= 24; ++n) {
    // A match in window n sets the counter to 3n + 25, which gives 3n more ticks of pulse. For n =
    // 1 that is 28, then 27 and 26, and the tick at 26 ends the pulse. For n = 24 it is 97, the
    // highest value the counter takes.
    rows.push_back({n, 0, ce_window, pgm_window, static_cast<uint8_t>(3 * n + 25)});
    if (n <= 23) rows.push_back({n, 1, ce_window, pgm_window, static_cast<uint8_t>(n + 1)});
  }
  // Between a match and the pulse's end, a tick only counts down and touches no line.
  for (uint8_t n = 27; n <= 97; ++n) rows.push_back({n, -1, {}, {}, static_cast<uint8_t>(n - 1)});

  for (const Variant& v : {kCe, kPgm}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(v.name) + " start " + std::to_string(row.start) + " compare " +
                   std::to_string(row.compare));
      g_calls.clear();
      g_compare_script.clear();
      // Rows marked -1 leave the script empty. A step that read the compare bit anyway would add
      // "CMP" to the calls and fail the row.
      if (row.compare >= 0) g_compare_script.push_back(static_cast<uint8_t>(row.compare));
      PulseCounter = row.start;
      v.step(kFake);
      EXPECT_EQ(g_calls, v.step == PulseStepCe ? row.ce : row.pgm);
      EXPECT_EQ(PulseCounter.load(), row.end);
    }
  }
}

// Runs ticks from a requested byte; `verify_at` is the window whose compare succeeds (0:
// none). Returns the counter at the end of each tick until it is idle again.
std::vector<int> Timeline(const Variant& v, int verify_at, int max_ticks = 200) {
  // A byte that verified early leaves unread bits from the run before, which would shift the
  // windows of this one.
  g_compare_script.clear();
  for (int w = 1; w <= 24; ++w) g_compare_script.push_back(w == verify_at ? 0 : 1);
  PulseCounter = kPulseStart;
  std::vector<int> ends;
  // The longest byte takes 97 ticks, so the limit only matters if the counter never comes back to
  // idle. The list is then too long and the caller's check fails.
  for (int tick = 0; tick < max_ticks; ++tick) {
    v.step(kFake);
    ends.push_back(PulseCounter.load());
    if (PulseCounter == kPulseIdle) break;
  }
  return ends;
}

TEST_F(PulseStepTest, ByteVerifyingAtTheFirstWindow) {
  for (const Variant& v : {kCe, kPgm}) {
    // Tick 0 starts the pulse, tick 1 matches in window 1 and sets 3 * 1 + 25 = 28, and three more
    // ticks lead to idle.
    EXPECT_EQ(Timeline(v, 1), (std::vector<int>{1, 28, 27, 26, 25})) << v.name;
    EXPECT_EQ(g_lines[v.pulse_line], 1) << v.name;
  }
}

TEST_F(PulseStepTest, ByteVerifyingAtWindow24) {
  for (const Variant& v : {kCe, kPgm}) {
    std::vector<int> ends = Timeline(v, 24);
    ASSERT_EQ(ends.size(), 97u) << v.name;  // ticks 0 to 96
    // Window 24 falls in tick 24. From 97 it takes 71 ticks to reach 26 at tick 95, and tick 96
    // raises the pulse line.
    EXPECT_EQ(ends[24], 97);
    EXPECT_EQ(ends[95], 26);
    EXPECT_EQ(ends[96], 25);
    EXPECT_EQ(g_lines[v.pulse_line], 1);
  }
}

TEST_F(PulseStepTest, ByteThatNeverVerifiesKeepsItsPulseLineActive) {
  for (const Variant& v : {kCe, kPgm}) {
    // The variant before this one left its lines low, so they are raised again for each.
    for (uint8_t& l : g_lines) l = 1;
    std::vector<int> ends = Timeline(v, 0);
    // One starting tick and 24 missed windows. The counter goes from 24 straight to 25 and so
    // passes by 26, the state that ends the pulse.
    ASSERT_EQ(ends.size(), 25u) << v.name;
    EXPECT_EQ(ends.back(), 25);
    EXPECT_EQ(g_lines[OE_N], 1);
    EXPECT_EQ(g_lines[v.pulse_line], 0);
    EXPECT_EQ(g_lines[CE_N], 0);
  }
}

TEST_F(PulseStepTest, SettleWaitCountsWorkByteTo255) {
  WorkByte = 7;
  SettleWait();
  EXPECT_EQ(WorkByte, 255);
}

class PulseEngineBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetStandInPc();
    ResetToolState();
    trace_path_ = dir_.File("trace");
    bus::StartTrace(open(trace_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644), trace_path_,
                    false);
    // The port writes its accesses into lpt1_ through this pointer, so a test can read or clear
    // them while the port stays attached.
    bus::Attach(0, std::make_unique<RecordingPort>(&lpt1_));
    ProgrammerPort = kLpt1Base;
    ThisTool = ToolKind::kChipPut;
    PulseCounter = kPulseIdle;
  }
  void TearDown() override {
    ResetStandInPc();
    ResetToolState();
  }
  std::string Trace() {
    // Lines still held in the trace's buffer would otherwise be missing from the file read next.
    trace::Flush();
    std::ifstream in(trace_path_);
    std::stringstream text;
    std::string line;
    // Only port and value: times and the run line do not matter here.
    while (std::getline(in, line)) {
      // Cuts each line after its first space, so "12 out 40 53" becomes "out 40 53".
      if (line[0] != '#') text << line.substr(line.find(' ') + 1) << "\n";
    }
    return text.str();
  }
  TempDir dir_;
  std::string trace_path_;
  std::vector<PortAccess> lpt1_;
};

TEST_F(PulseEngineBusTest, TimerRateBytesGoToChannel0Only) {
  SetTimerRate(2000);
  EXPECT_EQ(timer::Reload(), 595u);
  SetTimerRate(0);
  EXPECT_EQ(timer::Reload(), 65536u);
  SetTimerRate(19);
  // The low byte goes first: 595 is 0x0253, sent as 53 and 02. Rate 0 sends two zero bytes, which
  // the timer chip takes as 65536. Rate 19 gives 62631, or 0xF4A7, the same as 1190000 / 19 cut to
  // a whole number.
  EXPECT_EQ(Trace(), "out 40 53\nout 40 02\nout 40 00\nout 40 00\nout 40 a7\nout 40 f4\n");
}

TEST(PulseEngineDeathTest, RatesWhoseReloadDoesNotFitAreARangeCheck) {
  std::vector<int16_t> rates = {-1, -2000, -32768};
  // The reload has 16 bits: 1190000 / 18 is 66111 and does not fit, so 19 is the lowest positive
  // rate that does. EXPECT_EXIT runs each call in a child process, so the exit leaves this one
  // running.
  for (int16_t rate = 1; rate <= 18; ++rate) rates.push_back(rate);
  for (int16_t rate : rates) {
    EXPECT_EXIT(SetTimerRate(rate), ::testing::ExitedWithCode(201), "") << rate;
  }
}

TEST_F(PulseEngineBusTest, IdleTicksOnlyAcknowledge) {
  PulseTickCe();
  PulseTickPgm();
  EXPECT_TRUE(lpt1_.empty());
  // The end-of-interrupt command to the interrupt controller. An idle tick must send it too, or no
  // further timer interrupt would arrive.
  EXPECT_EQ(Trace(), "out 20 20\nout 20 20\n");
}

TEST_F(PulseEngineBusTest, EngineInstallsTheVariantAndPutsVector8Back) {
  InterruptHandler bios = GetVector(kTimerVector);
  // The second round also shows that the first left nothing behind, since it starts from the same
  // saved vector.
  for (uint8_t is27256 : {1, 0}) {
    ChipPulsesOnCe = is27256;
    StartPulseEngine();
    EXPECT_EQ(SavedTimerVector, bios);
    EXPECT_EQ(GetVector(kTimerVector), is27256 ? PulseTickCe : PulseTickPgm);
    EXPECT_EQ(timer::Reload(), 595u);
    // Installed and idle, the engine ticks about 2005 times a second and only
    // acknowledges.
    uint32_t bios_ticks = timer::BiosTicks();
    DelayMs(100);
    // The engine's handler does not pass its ticks on to the BIOS, whose count therefore stands
    // still while the engine is installed.
    EXPECT_EQ(timer::BiosTicks(), bios_ticks);
    EXPECT_TRUE(lpt1_.empty());
    StopPulseEngine();
    EXPECT_EQ(GetVector(kTimerVector), bios);
    EXPECT_EQ(timer::Reload(), 65536u);
  }
}

TEST_F(PulseEngineBusTest, TicksDriveTheLinesOfARequestedByte) {
  ChipPulsesOnCe = 1;
  StartPulseEngine();
  lpt1_.clear();
  // Storing the start value is the whole request, and the ticks do the rest. The engine must
  // already be installed, or nothing would move the counter and the wait below would not end.
  PulseCounter = kPulseStart;
  while (PulseCounter != kPulseIdle) WaitForInterrupt();
  StopPulseEngine();
  // The recording port reads status 0x00, a compare bit of 0: the byte verifies at the
  // first window, and three ticks of over-programming follow.
  std::vector<PortAccess> expected = {D(0x0A), C(3), C(1),                        // CE_N 0
                                      D(0x08), C(3), C(1), S(0x00),               // window
                                      D(0x09), C(3), C(1), D(0x0B), C(3), C(1)};  // CE_N 1
  EXPECT_EQ(lpt1_, expected);
}

}  // namespace
