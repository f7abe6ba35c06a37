// ppdev traffic, watched at the system-call boundary.
#include "pc/machine/ppdev_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <cerrno>

#include "pc/end/guard.h"

namespace {

// Swaps the open, ioctl and close calls that PpdevPort makes for fakes, so no device is needed.
// FakeIoctl logs successful requests in g_calls, and the tests compare that log with the exact
// sequence expected. Setting g_fail_request makes one kind of request fail. The fakes are plain
// functions, so they share their state through globals, which the fixture resets while installing
// them; TearDown puts the earlier calls back.
struct Call {
  unsigned long request;
  int value;  // the byte passed or returned, -1 when none
  bool operator==(const Call&) const = default;
};

std::vector<Call> g_calls;
std::string g_opened;
unsigned long g_fail_request = 0;
bool g_closed = false;

int FakeOpen(const char* path, int) {
  g_opened = path;
  return 42;
}

int FakeIoctl(int fd, unsigned long request, void* arg) {
  EXPECT_EQ(fd, 42);
  // A refused request returns before the push_back, so it leaves no entry in g_calls. errno is set
  // because the port reports it as failure.error.
  if (request == g_fail_request) {
    errno = EBUSY;
    return -1;
  }
  int value = -1;
  if (request == PPWDATA || request == PPWCONTROL) value = *static_cast<unsigned char*>(arg);
  if (request == PPRSTATUS) {
    *static_cast<unsigned char*>(arg) = 0xB8;
    value = 0xB8;
  }
  // ppdev takes these two arguments as int, but register values as single bytes, so each needs its
  // own cast.
  if (request == PPSETMODE || request == PPDATADIR) value = *static_cast<int*>(arg);
  g_calls.push_back({request, value});
  return 0;
}

int FakeClose(int) {
  g_closed = true;
  return 0;
}

class PpdevPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = SetPpdevSyscallsForTesting({FakeOpen, FakeIoctl, FakeClose});
    g_calls.clear();
    g_fail_request = 0;
    g_closed = false;
  }
  void TearDown() override { SetPpdevSyscallsForTesting(saved_); }
  PpdevSyscalls saved_;
};

TEST_F(PpdevPortTest, ClaimsExclusivelyPassesRawValuesAndReleases) {
  PpdevPort::Failure failure;
  auto port = PpdevPort::Open("/dev/parport0", failure);
  ASSERT_TRUE(port) << failure.error;
  EXPECT_EQ(g_opened, "/dev/parport0");
  port->Write(0, 0xAA);
  port->Write(2, 0x03);
  EXPECT_EQ(port->Read(1), 0xB8);
  // The port is destroyed before the comparison so that its PPRELEASE is in the log.
  port.reset();
  // PPEXCL has to come before PPCLAIM, as ppdev accepts it only on a port not yet claimed. The
  // register bytes appear exactly as passed, with no bits inverted.
  EXPECT_EQ(g_calls, (std::vector<Call>{{PPEXCL, -1},
                                        {PPCLAIM, -1},
                                        {PPSETMODE, IEEE1284_MODE_COMPAT},
                                        {PPDATADIR, 0},
                                        {PPWDATA, 0xAA},
                                        {PPWCONTROL, 0x03},
                                        {PPRSTATUS, 0xB8},
                                        {PPRELEASE, -1}}));
  EXPECT_TRUE(g_closed);
}

TEST_F(PpdevPortTest, RefusedClaimGivesTheReasonAndClosesTheNode) {
  g_fail_request = PPCLAIM;
  PpdevPort::Failure failure;
  EXPECT_FALSE(PpdevPort::Open("/dev/parport1", failure));
  EXPECT_EQ(failure.step, PpdevPort::Failure::Step::kClaim);
  EXPECT_EQ(failure.error, EBUSY);
  // The node was already open when the claim failed, so Open must close it itself.
  EXPECT_TRUE(g_closed);
}

TEST_F(PpdevPortTest, FailedStatusReadLooksLikeAnEmptyPort) {
  PpdevPort::Failure failure;
  auto port = PpdevPort::Open("/dev/parport0", failure);
  // Set only after Open, so the claim succeeds and just the later status read fails.
  g_fail_request = PPRSTATUS;
  EXPECT_EQ(port->Read(1), 0x7F);
}

TEST_F(PpdevPortTest, OnceTheGuardianActedThePortIsLeftAlone) {
  PpdevPort::Failure failure;
  auto port = PpdevPort::Open("/dev/parport0", failure);
  guard::Page* page = guard::MapPage();
  ASSERT_NE(page, nullptr);
  guard::g_page = page;
  // Drops the setup requests that Open logged, leaving only the writes below to count.
  g_calls.clear();
  // Each write is counted as landed, and moves the writing thread's heartbeat.
  port->Write(0, 0x06);
  port->Write(2, 0x03);
  EXPECT_EQ(page->landed.load(), 2u);
  EXPECT_EQ(page->beats[guard::kMainFlowBeat].load(), 2u);
  EXPECT_EQ(g_calls.size(), 2u);
  // From here a write is dropped and a read gives 0x7F without an ioctl, where the fake would have
  // answered 0xB8; both counts stay at 2.
  page->acted.store(1);
  port->Write(2, 0x01);
  EXPECT_EQ(port->Read(1), 0x7F);
  EXPECT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(page->landed.load(), 2u);
  // Cleared before the unmapping, because the port is still alive until the end of the test and
  // must not find a pointer to unmapped memory.
  guard::g_page = nullptr;
  munmap(page, sizeof(guard::Page));
}

}  // namespace
