// Process ends: the run-time error report, the break and the safe-end hook.
#include "core/platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/platform/console.h"
#include "tests/support/test_support.h"

namespace {

// Checks the text of the run-time error report and the ways a process ends: a numbered error stop,
// a break acted on after a console write, and a console write that fails. The report tests call
// the formatter directly. The others are death tests, whose statement runs in a child process, so
// its redirected descriptors and installed hook do not reach the parent. Results come back through
// the exit code and through files in the fixture's temporary directory.
TEST(ErrorReportTest, HasTheExactForm) {
  auto here = SourcePlace::Current();
  std::string report = FormatErrorReport(5, here);
  char expected[64];
  // This file has no number of its own.
  snprintf(expected, sizeof expected, "Runtime error 005 at FFFF:%04X.\r\n", here.line);
  EXPECT_EQ(report, expected);
}

TEST(ErrorReportTest, NumbersTheToolSourceFiles) {
  std::string report = FormatErrorReport(201, SourcePlace::Current());
  EXPECT_EQ(report.substr(0, 21), "Runtime error 201 at ");
  // The place differs from build to build, so only the fixed prefix and the total length are
  // compared.
  EXPECT_EQ(report.size(), std::string("Runtime error 201 at SSSS:OOOO.\r\n").size());
}

class ProcessDeathTest : public ::testing::Test {
 protected:
  std::string Slurp(const std::string& path) {
    auto bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
  }
  TempDir dir_;
};

TEST_F(ProcessDeathTest, ErrorStopReportsOnStandardOutputAndExitsWithTheNumber) {
  std::string out = dir_.File("stdout");
  EXPECT_EXIT(
      {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        ErrorStop(152);
      },
      ::testing::ExitedWithCode(152), "");
  std::string report = Slurp(out);
  EXPECT_EQ(report.substr(0, 26), "Runtime error 152 at FFFF:");
  EXPECT_EQ(report.substr(report.size() - 3), ".\r\n");
}

int g_marker_fd = -1;
void WriteMarker() { (void)!write(g_marker_fd, "safe", 4); }

TEST_F(ProcessDeathTest, BreakIsActedOnAfterTheNextWriteAndSafeEndRunsFirst) {
  std::string console_path = dir_.File("console");
  std::string marker = dir_.File("marker");
  EXPECT_EXIT(
      {
        int fd = open(console_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        console::SetFdForTesting(fd);
        g_marker_fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        SetSafeEndHook(WriteMarker);
        RequestBreakForTesting();
        WriteText("Branje...");
        WriteText("never shown");
      },
      ::testing::ExitedWithCode(255), "");
  EXPECT_EQ(Slurp(console_path), "Branje...^C\r\n");
  EXPECT_EQ(Slurp(marker), "safe");
}

// The descriptor is opened read-only, so the write fails although /dev/null takes anything.
// Standard output goes to /dev/null to keep the report out of the test log.
TEST_F(ProcessDeathTest, FailedConsoleWriteIsARunTimeError) {
  EXPECT_EXIT(
      {
        int fd = open("/dev/null", O_RDONLY);
        console::SetFdForTesting(fd);
        int out = open("/dev/null", O_WRONLY);
        dup2(out, 1);
        WriteText("x");
      },
      ::testing::ExitedWithCode(103), "");
}

}  // namespace
