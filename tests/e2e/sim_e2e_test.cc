// The simulator as the tools meet it: one chip file, one tool at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/e2e/e2e_util.h"
#include "tests/support/test_support.h"

namespace {

bool FileIsLocked(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return locked;
}

TEST(SimE2eTest, SecondToolOnTheSameChipFileIsToldItIsInUse) {
  TempDir dir;
  std::string chip = dir.File("chip.bin");
  std::string sim = Sim("2764", chip);
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  // Waits at its prompt until the test closes the key pipe.
  Launch first_launch{ToolPath("chipchk"), {"chipchk", "2764"}, SimEnv(sim)};
  first_launch.in = keys[0];
  pid_t first = Start(first_launch);
  ASSERT_GE(first, 0);
  close(keys[0]);
  for (int i = 0; i < 500 && !FileIsLocked(chip); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(FileIsLocked(chip));

  ToolRun second{"chipget", {dir.File("dump.bin"), "2764"}, SimEnv(sim), std::nullopt};
  ToolResult r = RunTool(second);
  EXPECT_EQ(r.exit_code, 75);
  EXPECT_EQ(r.err, "chipget: LPTBURN_LPT1: chip file " + chip + ": in use by another tool\n");
  EXPECT_NE(access(dir.File("dump.bin").c_str(), F_OK), 0);

  close(keys[1]);  // end of input: the first tool's key
  EXPECT_EQ(WaitExitCode(first), 0);
}

// Two tools that find no chip file at once: one makes the erased chip, whole, and the other
// meets it in use. The first to start pauses inside the making, so the other overtakes it.
TEST(SimE2eTest, ChipFileMadeByTwoToolsAtOnceIsWholeAndTheLaterOneIsTold) {
  TempDir dir;
  std::string chip = dir.File("chip.bin");
  auto run = [&](int pause_ms) {
    ToolRun r{"chipchk", {"2764"}, {}, std::string()};
    r.hold_stdin_open = true;  // waits at its prompt until the test's end of input
    r.stdin_data.reset();
    r.env = SimEnv(Sim("2764", chip));
    r.env["LPTBURN_TEST_CHIP_CREATE_PAUSE_MS"] = std::to_string(pause_ms);
    r.timeout_ms = 3000;  // the one at its prompt is let go this way
    return r;
  };
  ToolResult slow, fast;
  std::thread first([&] { slow = RunTool(run(600)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  fast = RunTool(run(0));
  first.join();
  // The overtaking tool made the chip and waited at its prompt until let go; the paused
  // one found its own link refused and the finished chip in use.
  EXPECT_EQ(fast.exit_code, kHung);
  EXPECT_EQ(slow.exit_code, 75);
  EXPECT_EQ(slow.err, "chipchk: LPTBURN_LPT1: chip file " + chip + ": in use by another tool\n");
  EXPECT_EQ(ReadFileBytes(chip), std::vector<uint8_t>(8192, 0xFF));
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename(), "chip.bin");
  }
}

// A chip file that stops taking writes (here the file-size limit): the bytes it cannot
// hold do not take, so programming fails where it starts, not with a success.
TEST(SimE2eTest, ByteTheChipFileCannotHoldFailsTheProgramming) {
  TempDir dir;
  std::string chip = dir.File("chip.bin");
  WriteFileBytes(chip, std::vector<uint8_t>(32768, 0xFF));
  WriteFileBytes(dir.File("image.bin"), FixtureBytes(32768));
  ToolRun run{"chipput", {dir.File("image.bin"), "27256"}, {}, std::nullopt};
  run.env = SimEnv(Sim("27256", chip));
  run.file_size_limit = 16384;
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 1);
  // The first byte the file cannot hold is the one that fails.
  std::string tail = "16384  50%" + std::string(10, '\b') + "chipput: chip file " + chip +
                     ": changes can no longer be saved: File too large\n\r\n Napaka med "
                     "programiranjem \a\r\nchipput: byte 0x4000 did not take: wanted 0x35, "
                     "reads 0xFF after 24 pulses\nchipput: under-programmed: 1 byte holds 1s "
                     "where the image has 0s (0x4000): the programming voltage, the pulses, or a "
                     "tired chip\n";
  ASSERT_GE(r.err.size(), tail.size());
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
  std::vector<uint8_t> image = FixtureBytes(32768), burnt = ReadFileBytes(chip);
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 16384, burnt.begin()));
}

}  // namespace
