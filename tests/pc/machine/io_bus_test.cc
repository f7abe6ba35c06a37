// Bus dispatch, the BIOS printer-port table, the timer reload and the trace.
#include "pc/machine/io_bus.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "pc/machine/clock.h"
#include "pc/machine/timer.h"
#include "pc/machine/trace.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_state.h"

namespace {

// Drives the emulated I/O bus through the free functions PortOut and PortIn, then checks what the
// attached ports recorded, the BIOS table words, the timer reload or the trace file. The bus, the
// timer and the trace are reached without an object, so what one test attaches or sets could carry
// over into the next; the fixture therefore resets the PC and the tool state both before and after
// each test.
class IoBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetStandInPc();
    ResetToolState();
  }
  void TearDown() override {
    ResetStandInPc();
    ResetToolState();
  }
};

TEST_F(IoBusTest, PortsReachTheirDevicesAndTheBiosTableShowsThem) {
  std::vector<PortAccess> lpt1, lpt2;
  EXPECT_EQ(ReadMemoryWord(kBiosLpt1Entry), 0);
  EXPECT_EQ(ReadMemoryWord(kBiosLpt2Entry), 0);
  // The second port goes in first, so the LPT1 word must stay 0: an entry follows the slot, not
  // the order of attaching.
  bus::Attach(1, std::make_unique<RecordingPort>(&lpt2));
  EXPECT_EQ(ReadMemoryWord(kBiosLpt1Entry), 0);
  EXPECT_EQ(ReadMemoryWord(kBiosLpt2Entry), 0x278);
  bus::Attach(0, std::make_unique<RecordingPort>(&lpt1));
  EXPECT_EQ(ReadMemoryWord(kBiosLpt1Entry), 0x378);

  PortOut(0x378, 0x11);
  PortOut(0x37A, 0x03);
  PortIn(0x379);
  PortOut(0x278, 0x22);
  PortOut(0x27A, 0x01);
  EXPECT_EQ(lpt1, (std::vector<PortAccess>{D(0x11), C(0x03), S(0x00)}));
  EXPECT_EQ(lpt2, (std::vector<PortAccess>{D(0x22), C(0x01)}));
  // Nothing answers elsewhere: the bus floats high.
  EXPECT_EQ(PortIn(0x3BD), 0xFF);
}

TEST_F(IoBusTest, EmptyPortReadsIdle) {
  bus::Attach(0, std::make_unique<EmptyPort>());
  PortOut(0x378, 0xAA);
  // Only bit 7, which the PC status register inverts, differs from the 0xFF of an address where
  // nothing answers.
  EXPECT_EQ(PortIn(0x379), 0x7F);
}

TEST_F(IoBusTest, TimerTakesLowThenHighByte) {
  PortOut(0x40, 0x53);
  PortOut(0x40, 0x02);
  // 0x53 then 0x02 gives 0x0253 = 2 * 256 + 83 = 595.
  EXPECT_EQ(timer::Reload(), 595u);
  PortOut(0x40, 0x00);
  PortOut(0x40, 0x00);
  // A reload of 0 stands for the full 16-bit count, 65536.
  EXPECT_EQ(timer::Reload(), 65536u);
}

TEST_F(IoBusTest, TraceHasOneLinePerAccessWithVirtualTime) {
  TempDir dir;
  std::string path = dir.File("trace");
  bus::StartTrace(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644), path, false);
  bus::Attach(0, std::make_unique<EmptyPort>());
  PortOut(0x378, 0x0F);
  PortIn(0x379);
  DelayMs(1);
  PortOut(0x40, 0x53);
  bus::DetachAll();
  std::ifstream in(path);
  std::string run;
  std::getline(in, run);
  // The run line first: where this run starts in a file that holds several.
  EXPECT_EQ(run.rfind("# run ", 0), 0u) << run;
  std::stringstream text;
  text << in.rdbuf();
  // Stamps are in microseconds: the first two accesses move the clock 1 each and DelayMs(1) adds
  // 1000, hence 1002.
  EXPECT_EQ(text.str(),
            "0.000 out 378 0f\n"
            "1.000 in 379 7f\n"
            "1002.000 out 40 53\n");
}

}  // namespace
