// Outputs that stop taking bytes, as the built tools meet them: a --log FIFO, a dump FIFO
// and a console whose reader stopped reading. None holds the tool past stall::kLimitMs
// (the run then ends on its own, naming the output), and a break ends it at once: the
// exit code tells which of the two ended it. On the ppdev emulator the port's side shows
// the voltage off at the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"
#include "tests/ppdev_emu/emu_state.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kPipePage = 4096;  // the smallest pipe: one record fills it

enum class Output { kLog, kDump, kConsole };

struct Case {
  const char* name;
  Output output;
  bool with_break;
  int exit_code;
  // A text the console shows by the end (empty: none can be read, the console is stuck).
  std::string says;
};

class StallTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
#ifdef LPTBURN_SANITIZED
    if (OnEmulator()) GTEST_SKIP() << "the preloaded emulator does not mix with the sanitizers";
#endif
    WriteFileBytes(dir_.File("fw.bin"), FixtureBytes(256));
    WriteFileBytes(dir_.File("parport0"), {});
    ASSERT_EQ(mkfifo(Fifo().c_str(), 0644), 0);
  }
  void TearDown() override {
    if (reader_ >= 0) close(reader_);
  }
  bool OnEmulator() const { return GetParam(); }
  std::string Fifo() const { return dir_.File("out.fifo"); }

  // A reader of the FIFO that never reads, its pipe one page and full already.
  void OpenStoppedReader() {
    reader_ = open(Fifo().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader_, 0);
    ASSERT_EQ(fcntl(reader_, F_SETPIPE_SZ, kPipePage), kPipePage);
    int writer = open(Fifo().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::string line(63, 'x');
    line += '\n';
    while (write(writer, line.data(), line.size()) > 0) {
    }
    close(writer);
  }

  ToolRun RunFor(const Case& c) {
    ToolRun run;
    std::string sim = "2764:" + dir_.File("chip.bin");
    run.env =
        OnEmulator() ? PpdevEmuEnv(dir_.File("parport0"), sim, dir_.File("state")) : SimEnv(sim);
    run.timeout_ms = 20000;
    if (c.output == Output::kDump) {
      run.tool = "chipget";
      run.args = {Fifo(), "2764"};
    } else {
      run.tool = "chipput";
      run.args = {"--repeat=6", dir_.File("fw.bin"), "2764"};
      if (c.output == Output::kLog) run.args.insert(run.args.begin(), "--log=" + Fifo());
      for (int nth = 1; nth <= 6; ++nth)
        run.answers.push_back({.when = "Vstavi EPROM", .nth = nth});
    }
    if (c.output == Output::kConsole) {
      run.err_pipe_bytes = kPipePage;
      run.stop_reading_err_when = "Vstavi EPROM";
    }
    if (c.with_break) {
      run.signal_number = SIGINT;
      // By then the tool waits on the output: the first chip's record, the dump, or the
      // console, well within the bound.
      run.signal_when = c.output == Output::kDump  ? "Branje"
                        : c.output == Output::kLog ? "Vzami EPROM"
                                                   : "Vstavi EPROM";
      // On the real clock of the emulator the reading itself takes half a second.
      run.signal_delay_ms = OnEmulator() && c.output == Output::kDump ? 1200 : 600;
    }
    return run;
  }

  // The port's side: the voltage off and the programmer's lines at rest.
  void ExpectVoltageOff() {
    if (!OnEmulator()) return;
    int fd = open(dir_.File("state").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* p = mmap(nullptr, sizeof(emu::LiveState), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(p, MAP_FAILED);
    const auto* live = static_cast<const emu::LiveState*>(p);
    EXPECT_EQ(live->voltage_on_since_ns.load(), 0u);
    EXPECT_EQ(live->lines[emu::kVppN].load(), 1);
    munmap(p, sizeof(emu::LiveState));
  }

  TempDir dir_;
  int reader_ = -1;
};

TEST_P(StallTest, AnOutputThatStopsTakingBytesEndsTheRunAndABreakEndsItAtOnce) {
  const std::string fifo = Fifo();
  const std::string named = " stopped taking bytes; the tool did not wait for it\n";
  const Case cases[] = {
      {"log, then a break", Output::kLog, true, 255, "chipput: --log=" + fifo + named},
      {"log, left alone", Output::kLog, false, 73,
       "chipput: --log=" + fifo +
           ": the record of chip 1 could not be written (it took "
           "nothing for 2 s); the batch stops here\n"},
      {"dump, then a break", Output::kDump, true, 255,
       "chipget: " + fifo + " was not written\nchipget: " + fifo + named},
      {"dump, left alone", Output::kDump, false, 162,
       "chipget: " + fifo + ": cannot be written; it stopped taking bytes"},
      {"console, then a break", Output::kConsole, true, 255, ""},
      {"console, left alone", Output::kConsole, false, 162, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (reader_ >= 0) close(reader_);
    OpenStoppedReader();
    auto start = std::chrono::steady_clock::now();
    ToolResult r = RunTool(RunFor(c));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (!c.says.empty()) {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // Left alone, the run ends by the bound: a few seconds, never the test's timeout.
    EXPECT_LT(took, std::chrono::seconds(15));
    ExpectVoltageOff();
    // The console left alone ends with the run-time error report on standard output.
    if (c.output == Output::kConsole && !c.with_break) {
      EXPECT_NE(r.out.find("Runtime error 162"), std::string::npos) << r.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ports, StallTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& port) {
                           return port.param ? std::string("PpdevEmulator")
                                             : std::string("Simulator");
                         });

}  // namespace
