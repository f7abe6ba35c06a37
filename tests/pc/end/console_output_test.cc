// Gathered console output: the same bytes in the same order, a line end and a wait bring
// them out, the lines before the voltage goes on are out in full, a console nobody reads
// never holds a powered tool up, and a write that fails later is still a run-time error.
#include "pc/end/console_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "pc/dos/console.h"
#include "pc/end/ending.h"
#include "pc/end/message.h"
#include "pc/machine/timer.h"
#include "tests/support/test_support.h"

namespace {

void NothingToMakeSafe() {}
const PortWrite kEmergency[] = {{0x37A, 0x01}};

class ConsoleOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(fds_, O_CLOEXEC), 0);
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    console::SetFdForTesting(fds_[1]);
  }
  void TearDown() override {
    SetSafeEndHook(nullptr);
    console::SetFdForTesting(2);
    close(fds_[0]);
    close(fds_[1]);
  }
  // What has reached the console so far, without waiting for more.
  std::string Arrived() {
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(fds_[0], buf, sizeof buf)) > 0;) got.append(buf, n);
    return got;
  }
  static std::string Field(unsigned a) { return FormatNumber(a, 5) + "\b\b\b\b\b"; }
  int fds_[2];
};

TEST_F(ConsoleOutputTest, ManyFieldsArriveWholeAndInOrder) {
  std::string expected;
  for (unsigned a = 0; a < 3000; ++a) {
    WriteText(Field(a));
    expected += Field(a);
  }
  console::Flush();
  EXPECT_EQ(Arrived(), expected);
}

TEST_F(ConsoleOutputTest, LineEndAndWaitsBringTheTextOut) {
  WriteText(Field(7));
  WriteLine("Verifikacija...");
  EXPECT_EQ(Arrived(), Field(7) + "Verifikacija...\r\n");
  WriteText(Field(8));
  DelayMs(0);
  EXPECT_EQ(Arrived(), Field(8));
}

TEST_F(ConsoleOutputTest, FullConsoleNeverHoldsThePoweredToolUpAndGetsWholeFields) {
  ASSERT_GT(fcntl(fds_[1], F_SETPIPE_SZ, 4096), 0);
  WriteText(Field(0));
  WriteLine("Programiranje...");
  SetSafeEndHook(NothingToMakeSafe, kEmergency);
  EXPECT_EQ(Arrived(), Field(0) + "Programiranje...\r\n");
  // Nobody reads from here on; a blocked write would hang this test.
  alarm(10);
  for (unsigned a = 1; a < 5000; ++a) WriteText(Field(a));
  console::Flush();
  std::string got = Arrived();
  // Read now: the rest of the field the full pipe cut, and the last field, come next.
  for (unsigned a = 5000; a < 5003; ++a) WriteText(Field(a));
  console::Flush();
  got += Arrived();
  alarm(0);
  SetSafeEndHook(nullptr);
  console::Flush();
  got += Arrived();
  EXPECT_GT(got.size(), 0u);
  EXPECT_LE(got.size(), 4096u + 50);
  EXPECT_EQ(got.substr(0, 10), Field(1));
  ASSERT_EQ(got.size() % 10, 0u) << "a field cut in two";
  unsigned previous = 0;
  for (size_t at = 0; at < got.size(); at += 10) {
    unsigned a = static_cast<unsigned>(std::stoul(got.substr(at, 5)));
    EXPECT_EQ(got.substr(at, 10), Field(a));
    EXPECT_GT(a, previous);
    previous = a;
  }
  EXPECT_EQ(previous, 5002u);
}

// The tick thread saving a chip byte may have a line to say; the main flow's gathered text
// is not its to write.
TEST_F(ConsoleOutputTest, LineFromAnotherThreadLeavesTheGatheredTextAlone) {
  // A line end just went out, so the field that follows waits.
  WriteLine("Programiranje...");
  Arrived();
  WriteText(Field(3));
  ASSERT_FALSE(console_output::Empty());
  std::thread([] { PlatformMessage("chip file: a test line from another thread"); }).join();
  EXPECT_FALSE(console_output::Empty());
  console::Flush();
  EXPECT_EQ(Arrived(), Field(3));
}

TEST(ConsoleOutputDeathTest, WriteFailingAtAWaitIsARunTimeError) {
  EXPECT_EXIT(
      {
        console::SetFdForTesting(open("/dev/null", O_RDONLY));
        int out = open("/dev/null", O_WRONLY);
        dup2(out, 1);
        WriteText("x");
        DelayMs(0);
      },
      ::testing::ExitedWithCode(103), "");
}

// Console and report on one terminal: what the console showed comes first.
TEST(ConsoleOutputDeathTest, GatheredTextPrecedesARunTimeErrorReport) {
  TempDir dir;
  std::string both = dir.File("terminal");
  EXPECT_EXIT(
      {
        int fd = open(both.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(fd, 1);
        console::SetFdForTesting(fd);
        WriteLine("Branje...");
        WriteText("    7\b\b\b\b\b");
        ErrorStop(101);
      },
      ::testing::ExitedWithCode(101), "");
  std::vector<uint8_t> bytes = ReadFileBytes(both);
  std::string text(bytes.begin(), bytes.end());
  std::string expected = "Branje...\r\n    7\b\b\b\b\bRuntime error 101 at FFFF:";
  EXPECT_EQ(text.substr(0, expected.size()), expected);
}

}  // namespace
