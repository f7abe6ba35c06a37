// The port trace into a pipe nobody reads: the writer thread and the accesses drop lines
// at once, and every line (the run line and each access) is either in the pipe or in the
// count the end gives.
#include "pc/machine/trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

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
