// The simulator as the tools meet it: one chip file, one tool at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
  std::string sim = "sim:2764:" + chip;
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    // Waits at its prompt until the test closes the key pipe.
    dup2(keys[0], 0);
    close(keys[1]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    std::string lpt1 = "LPTBURN_LPT1=" + sim;
    char* envp[] = {lpt1.data(), const_cast<char*>("LPTBURN_LPT2=none"), nullptr};
    char* argv[] = {const_cast<char*>("chipchk"), const_cast<char*>("2764"), nullptr};
    execve(ToolPath("chipchk").c_str(), argv, envp);
    _exit(127);
  }
  close(keys[0]);
  for (int i = 0; i < 500 && !FileIsLocked(chip); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(FileIsLocked(chip));

  ToolRun second{"chipget",
                 {dir.File("dump.bin"), "2764"},
                 {{"LPTBURN_LPT1", sim}, {"LPTBURN_LPT2", "none"}},
                 std::nullopt};
  ToolResult r = RunTool(second);
  EXPECT_EQ(r.exit_code, 75);
  EXPECT_EQ(r.err, "chipget: LPTBURN_LPT1: chip file " + chip + ": in use by another tool\n");
  EXPECT_NE(access(dir.File("dump.bin").c_str(), F_OK), 0);

  close(keys[1]);  // end of input: the first tool's key
  int status = 0;
  waitpid(first, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
