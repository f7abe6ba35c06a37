// The port trace on the real clock, written by its own thread: into a regular file every
// access is a line in the order made, after the run line; into a pipe nobody reads, the
// writer thread and the accesses drop lines at once, and every line (the run line and
// each access) is either in the pipe or in the count the end gives.
#include "pc/machine/trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/trace_line.h"
#include "tests/support/test_support.h"

namespace {

TEST(RealClockTraceTest, RegularFileGetsEveryLineInOrderFromTheWriter) {
  TempDir dir;
  std::string path = dir.File("trace");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // More than a few pieces, and a last one the end finds part-full.
  constexpr uint64_t kAccesses = 3 * 4096 + 123;
  std::string expected;
  trace::Start(fd, path, true);
  for (uint64_t i = 0; i < kAccesses; ++i) {
    trace_line::Access a = {i * 1234567 + 89, i % 3 != 0, static_cast<uint16_t>(0x378 + i % 3),
                            static_cast<uint8_t>(0x21 + i % 0xB0)};
    trace::Append(a.ns, a.out, a.port, a.value);
    expected += trace_line::Line(a);
  }
  trace::Finish();
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  std::string text(bytes.begin(), bytes.end());
  size_t first = text.find('\n');
  ASSERT_NE(first, std::string::npos);
  trace_line::Access ignored;
  EXPECT_EQ(trace_line::Read(text.substr(0, first), ignored), trace_line::Kind::kRun);
  EXPECT_EQ(text.substr(first + 1), expected);
}

TEST(RealClockTraceTest, PipeThatFillsCountsEveryDroppedLine) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  fcntl(p[1], F_SETPIPE_SZ, 4096);
  constexpr uint64_t kLines = 400000;
  testing::internal::CaptureStderr();
  trace::Start(p[1], "pipe", true);
  for (uint64_t i = 0; i < kLines; ++i) trace::Append(i * 1000, true, 0x378, 0x5A);
  trace::Finish();
  std::string report = testing::internal::GetCapturedStderr();
  fcntl(p[0], F_SETFL, O_NONBLOCK);
  uint64_t in_pipe = 0;
  char buf[4096];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) in_pipe += std::count(buf, buf + n, '\n');
  close(p[0]);
  size_t at = report.find("LPTBURN_TRACE: pipe: ");
  ASSERT_NE(at, std::string::npos) << report;
  uint64_t dropped = std::stoull(report.substr(at + 21));
  EXPECT_NE(report.find(" lines dropped; the reader fell behind"), std::string::npos) << report;
  EXPECT_GT(in_pipe, 0u);
  EXPECT_EQ(in_pipe + dropped, kLines + 1);  // the run line too
}

}  // namespace
