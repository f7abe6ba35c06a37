// The pulse engine on the real clock: a tick thread drives the programmer while the main
// flow waits in chipput's programming pass, and the two never drive it at the same time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/frame.h"
#include "core/image_buffer.h"
#include "core/options.h"
#include "core/port_protocol.h"
#include "pc/dos/console.h"
#include "pc/machine/clock.h"
#include "pc/machine/io_bus.h"
#include "pc/machine/timer.h"
#include "sim/sim_programmer.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_state.h"
#include "write/image_file.h"
#include "write/pulse_engine.h"
#include "write/write_image.h"

namespace {

constexpr uint32_t kBytes = 512;

std::thread::id g_main_thread;
std::atomic<int> g_main_accesses_while_busy{0};
std::atomic<int> g_tick_accesses{0};

void WatchAccess(uint16_t port) {
  // Other ports, such as the interrupt controller's, are not part of the turn-taking and are not
  // counted.
  if (port != kLpt1Base && port != kLpt1Base + 1 && port != kLpt1Base + 2) return;
  if (std::this_thread::get_id() != g_main_thread) {
    ++g_tick_accesses;
  } else if (PulseCounter.load() != kPulseIdle) {
    ++g_main_accesses_while_busy;
  }
}

// chipput's own programming pass, then its verify pass, with the tick thread pulsing.
TEST(RealClockPulseEngineTest, MainFlowLeavesThePortToTheEngineWhileItIsBusy) {
  ResetStandInPc();
  ResetToolState();
  pcclock::Start(ClockMode::kReal);
  timer::Reset();
  timer::StartRealTicks();
  TempDir dir;
  std::string error;
  bool busy = false;
  auto sim = OpenSimProgrammer("27256:" + dir.File("chip.bin"), error, busy);
  ASSERT_TRUE(sim) << error;
  bus::Attach(0, std::move(sim));
  ProgrammerPort = kLpt1Base;
  ThisTool = ToolKind::kChipPut;
  UseChipType(*FindChipType("27256"));
  ToolOptions quiet;
  quiet.progress = ProgressMode::kNever;
  options::Install(quiet);
  std::vector<uint8_t> image = FixtureBytes(kBytes);
  std::copy(image.begin(), image.end(), ImageBuffer);
  ImageSize = kBytes;
  int console = open("/dev/null", O_WRONLY);
  console::SetFdForTesting(console);
  g_main_thread = std::this_thread::get_id();
  bus::SetObserverForTesting(WatchAccess);

  Verdict verdict = ProgramAndVerify();
  bus::SetObserverForTesting(nullptr);
  timer::StopRealTicks();
  bus::DetachAll();
  console::SetFdForTesting(2);
  close(console);

  EXPECT_EQ(verdict, Verdict::kSucceeded);
  EXPECT_EQ(g_main_accesses_while_busy.load(), 0);
  EXPECT_GT(g_tick_accesses.load(), static_cast<int>(kBytes) * 9);
  std::vector<uint8_t> chip = ReadFileBytes(dir.File("chip.bin"));
  ASSERT_EQ(chip.size(), 32768u);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), chip.begin()));
  EXPECT_EQ(chip[kBytes], 0xFF);
  ResetStandInPc();
  ResetToolState();
}

std::atomic<uint8_t> g_handed_byte{kPulseIdle};
std::atomic<bool> g_handler_returned{false};

// Sets the byte first and keeps the programmer past the main flow's safety wake, as the
// pulse's end does after its counter store.
void SlowHandler() {
  if (g_handed_byte.load() == kPulseStart) {
    g_handed_byte.store(kPulseIdle);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    g_handler_returned = true;
  }
  // Without this the interrupt controller would hold back further ticks.
  PortOut(timer::kPicCommandPort, timer::kEndOfInterrupt);
}

TEST(RealClockPulseEngineTest, ByteIsHandedBackOnlyOnceItsHandlerReturned) {
  ResetStandInPc();
  pcclock::Start(ClockMode::kReal);
  timer::Reset();
  SetVector(kTimerVector, SlowHandler);
  timer::StartRealTicks();
  SetTimerRate(2000);
  g_handed_byte = kPulseStart;
  WaitForInterruptsUntil(g_handed_byte, kPulseIdle);
  // A wait that looked at the byte alone could return during the 150 ms sleep, with this flag
  // still false.
  EXPECT_TRUE(g_handler_returned.load());
  SetTimerRate(0);
  timer::StopRealTicks();
  ResetStandInPc();
}

}  // namespace
