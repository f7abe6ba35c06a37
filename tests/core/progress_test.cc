// The progress sink: the field each phase shows, where it goes in each mode, and the
// estimate it keeps.
#include "core/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <string>

#include "core/options.h"
#include "pc/dos/console.h"
#include "pc/end/standing.h"
#include "tests/support/tool_state.h"

namespace {

// Drives the progress calls and compares the bytes that arrive on a pipe or a pseudo-terminal. A
// test installs a mode first, then makes a pass of Begin, a Reach for each address and End, and
// reads the output back with ReadAll. The console's descriptor and the installed options are
// global, so the fixture sets the descriptor before each test and resets the state after it.
void UseMode(ProgressMode mode) {
  ToolOptions o;
  o.progress = mode;
  options::Install(o);
}

std::string ReadAll(int fd) {
  console::Flush();
  std::string out;
  char buf[512];
  // The descriptors read here are non-blocking: once drained, read returns -1 and the loop ends. A
  // blocking one would hang, as the writing end is still open.
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// The fields of `phase` over a 4-byte pass, as the console gets them on `fd`.
void RunPass(progress::Phase phase) {
  progress::Begin(phase, 4);
  for (uint32_t a = 0; a < 4; ++a) progress::Reach(a);
  progress::End(true);
  console::Flush();
}

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(pipe_, O_NONBLOCK), 0);
    console::SetFdForTesting(pipe_[1]);
  }
  void TearDown() override {
    console::SetFdForTesting(2);
    close(pipe_[0]);
    close(pipe_[1]);
    ResetToolState();
  }
  int pipe_[2];
};

TEST_F(ProgressTest, EachPhaseShowsTheDosField) {
  // A pipe is no terminal, so kAuto would show nothing here.
  UseMode(ProgressMode::kAlways);
  // Each field is followed by as many backspaces as it is wide, 10 with the percentage and 5
  // without, so the next one overwrites it. Address 0 of 4 already counts as one byte done, 25%.
  struct Case {
    progress::Phase phase;
    std::string fields;
  } cases[] = {
      {progress::Phase::kProgram,
       "    0  25%\b\b\b\b\b\b\b\b\b\b    1  50%\b\b\b\b\b\b\b\b\b\b    2  75%\b\b\b\b\b\b\b\b\b\b"
       "    3 100%\b\b\b\b\b\b\b\b\b\b"},
      {progress::Phase::kVerify, "    0\b\b\b\b\b    1\b\b\b\b\b    2\b\b\b\b\b    3\b\b\b\b\b"},
      {progress::Phase::kRead, "    0\b\b\b\b\b    1\b\b\b\b\b    2\b\b\b\b\b    3\b\b\b\b\b"},
      {progress::Phase::kTest, "    0\b\b\b\b\b    1\b\b\b\b\b    2\b\b\b\b\b    3\b\b\b\b\b"},
  };
  for (const Case& c : cases) {
    RunPass(c.phase);
    EXPECT_EQ(ReadAll(pipe_[0]), c.fields) << PhaseName(c.phase);
  }
}

TEST_F(ProgressTest, FieldGoesOnlyWhereTheModeSends) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(master, F_SETFL, O_NONBLOCK);
  struct Case {
    ProgressMode mode;
    bool on_terminal;
    bool shown;
  } cases[] = {
      {ProgressMode::kAuto, true, true},   {ProgressMode::kAuto, false, false},
      {ProgressMode::kAlways, true, true}, {ProgressMode::kAlways, false, true},
      {ProgressMode::kNever, true, false}, {ProgressMode::kNever, false, false},
  };
  for (const Case& c : cases) {
    UseMode(c.mode);
    int fd = c.on_terminal ? slave : pipe_[1];
    console::SetFdForTesting(fd);
    RunPass(progress::Phase::kVerify);
    std::string out = ReadAll(c.on_terminal ? master : pipe_[0]);
    EXPECT_EQ(out.find("    3") != std::string::npos, c.shown)
        << static_cast<int>(c.mode) << " terminal " << c.on_terminal;
    EXPECT_EQ(out.find('\b') != std::string::npos, c.shown);
  }
  // The console must leave the slave before that descriptor is closed.
  console::SetFdForTesting(pipe_[1]);
  close(master);
  close(slave);
}

TEST_F(ProgressTest, ProgrammingEstimateReckonsTheTicksLeft) {
  // The estimate is kept even when no field is shown.
  UseMode(ProgressMode::kNever);
  constexpr uint64_t kTickNs = 500000;
  progress::Begin(progress::Phase::kProgram, 100, 0, kTickNs);
  // Before any byte: five ticks a byte.
  EXPECT_EQ(progress::RemainingNs(), 100 * 5 * kTickNs);
  // Ten bytes took 100 ticks: 90 more bytes take 900.
  progress::Schedule(100);
  // Address 10 means bytes 0 to 9 are done, at 100 / 10 = 10 ticks each.
  progress::Reach(10);
  EXPECT_EQ(progress::RemainingNs(), 900 * kTickNs);
  // The Ctrl-Z line reads the same estimate, in whole seconds rounded up.
  EXPECT_EQ(standing::SecondsLeft(), 1u);
  progress::End(true);
  EXPECT_EQ(progress::RemainingNs(), 0u);
}

}  // namespace
