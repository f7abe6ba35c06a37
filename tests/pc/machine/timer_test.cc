// The timer and interrupt model on the virtual clock.
#include "pc/machine/timer.h"

#include <gtest/gtest.h>

#include "pc/machine/clock.h"
#include "pc/machine/io_bus.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_state.h"

namespace {

// Runs the timer model on the virtual clock, where DelayMs, WaitForInterrupt and port writes move
// time, and checks how many ticks ran and exactly when. Most tests install CountingHandler, which
// counts, notes the time and acknowledges the interrupt unless g_acknowledge is off. Expected
// counts come from dividing the delay by the tick period.
int g_ticks = 0;
bool g_acknowledge = true;
uint64_t g_last_tick_ns = 0;

void CountingHandler() {
  ++g_ticks;
  // Read before the acknowledgement, since a port write itself takes virtual time.
  g_last_tick_ns = pcclock::NowNs();
  if (g_acknowledge) PortOut(timer::kPicCommandPort, timer::kEndOfInterrupt);
}

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetStandInPc();
    ResetToolState();
    g_ticks = 0;
    g_acknowledge = true;
  }
  void TearDown() override {
    ResetStandInPc();
    ResetToolState();
  }
  // Reload 595; returns the moment the count took effect, from which ticks are timed.
  uint64_t FastRate() {
    PortOut(timer::kChannel0Port, 0x53);
    uint64_t at = pcclock::NowNs();
    PortOut(timer::kChannel0Port, 0x02);
    return at;
  }
  static constexpr uint64_t kFastPeriodNs = 498666;  // 595 / 1193182 Hz
};

TEST_F(TimerTest, BiosHandlerCountsAtTheStandardRate) {
  EXPECT_EQ(timer::TickPeriodNs(), 54925401u);
  DelayMs(1000);
  EXPECT_EQ(timer::BiosTicks(), 18u);
}

TEST_F(TimerTest, ReloadSetsThePeriodAndTicksRunAtTheirMoments) {
  SetVector(kTimerVector, CountingHandler);
  EXPECT_EQ(GetVector(kTimerVector), CountingHandler);
  uint64_t reload_at = FastRate();
  EXPECT_EQ(timer::TickPeriodNs(), kFastPeriodNs);
  DelayMs(10);
  // 10 ms / 0.498666 ms is about 20.05, so the twentieth tick is the last to fit.
  EXPECT_EQ(g_ticks, 20);
  EXPECT_EQ(g_last_tick_ns, reload_at + 20 * kFastPeriodNs);
  EXPECT_EQ(timer::BiosTicks(), 0u);
}

TEST_F(TimerTest, NoNewTickBeforeTheEndOfInterruptAndOneHeld) {
  SetVector(kTimerVector, CountingHandler);
  FastRate();
  g_acknowledge = false;
  DelayMs(10);
  EXPECT_EQ(g_ticks, 1);
  // Turned on first, so the held tick acknowledges itself and later ticks can follow.
  g_acknowledge = true;
  PortOut(timer::kPicCommandPort, timer::kEndOfInterrupt);
  // The one request held meanwhile comes at once; the others were lost.
  EXPECT_EQ(g_ticks, 2);
  DelayMs(1);
  // The schedule kept its phase: periods 21 and 22 end at about 10.47 and 10.97 ms, inside the
  // extra millisecond.
  EXPECT_EQ(g_ticks, 4);
}

TEST_F(TimerTest, DisabledInterruptsKeepTicksOut) {
  SetVector(kTimerVector, CountingHandler);
  FastRate();
  DisableInterrupts();
  // About ten periods pass, yet one request is held, and it runs inside EnableInterrupts.
  DelayMs(5);
  EXPECT_EQ(g_ticks, 0);
  EnableInterrupts();
  EXPECT_EQ(g_ticks, 1);
}

TEST_F(TimerTest, WaitForInterruptRunsTheNextTick) {
  SetVector(kTimerVector, CountingHandler);
  uint64_t reload_at = FastRate();
  WaitForInterrupt();
  EXPECT_EQ(g_ticks, 1);
  EXPECT_EQ(g_last_tick_ns, reload_at + kFastPeriodNs);
  WaitForInterrupt();
  EXPECT_EQ(g_ticks, 2);
}

}  // namespace
