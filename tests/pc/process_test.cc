// Process ends: the run-time error report, the break and the safe-end hook.
#include "pc/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <new>

#include "pc/dos/console.h"
#include "pc/machine/io_bus.h"
#include "tests/support/test_support.h"

namespace {

// Checks how the process ends: the text and exit code of a run-time error, a break, a failed
// console write, the routing of signals, and the port writes sent in a crash. The ends are
// provoked inside EXPECT_EXIT, in a child process. What the child did is then read from outside
// it, from files it wrote or from a log in shared memory. The crash tests call Powered in the
// child first, and the parent looks at Writes afterwards.
TEST(ErrorReportTest, HasTheExactForm) {
  auto here = SourcePlace::Current();
  std::string report = FormatErrorReport(5, here);
  char expected[64];
  // This file has no number of its own.
  snprintf(expected, sizeof expected, "Runtime error 005 at FFFF:%04X.\r\n", here.line);
  EXPECT_EQ(report, expected);
}

// The comparison covers the 21 characters before the place and the total length, so the four-digit
// number and offset are left open.
TEST(ErrorReportTest, NumbersTheToolSourceFiles) {
  std::string report = FormatErrorReport(201, SourcePlace::Current());
  EXPECT_EQ(report.substr(0, 21), "Runtime error 201 at ");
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

// The child points descriptor 1 at a file, which the parent reads once the child is gone. The
// first 26 characters end just after "FFFF:", which leaves out the offset, since that follows the
// source line.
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

// The hook takes no arguments, so the descriptor reaches it through a global.
int g_marker_fd = -1;
void WriteMarker() { (void)!write(g_marker_fd, "safe", 4); }

// The break is pending before the first write. That write still shows its text, then ^C and a line
// end follow and the process exits with 255, so the second write is not reached. The marker file
// proves that the hook ran on the way out.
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

// A descriptor opened for reading makes the write fail. WriteText may just gather the text, so
// Flush forces it out and brings the error. Descriptor 1 goes to /dev/null to keep the report out
// of the test's output.
TEST_F(ProcessDeathTest, FailedConsoleWriteIsARunTimeError) {
  EXPECT_EXIT(
      {
        int fd = open("/dev/null", O_RDONLY);
        console::SetFdForTesting(fd);
        int out = open("/dev/null", O_WRONLY);
        dup2(out, 1);
        WriteText("x");
        console::Flush();
      },
      ::testing::ExitedWithCode(103), "");
}

// SIGKILL and SIGSTOP have no row because no process can handle them. The kDefault rows are
// signals whose default action does not end a process.
TEST(SignalRoutingTest, EverySignalThatWouldEndTheToolHasItsHandling) {
  struct Row {
    int signal;
    SignalHandling handling;
  } rows[] = {
      {SIGINT, SignalHandling::kBreak},    {SIGTERM, SignalHandling::kBreak},
      {SIGHUP, SignalHandling::kBreak},    {SIGQUIT, SignalHandling::kEnd},
      {SIGUSR1, SignalHandling::kEnd},     {SIGUSR2, SignalHandling::kEnd},
      {SIGALRM, SignalHandling::kEnd},     {SIGVTALRM, SignalHandling::kEnd},
      {SIGPROF, SignalHandling::kEnd},     {SIGXCPU, SignalHandling::kEnd},
      {SIGPWR, SignalHandling::kEnd},      {SIGSTKFLT, SignalHandling::kEnd},
      {SIGIO, SignalHandling::kEnd},       {SIGSEGV, SignalHandling::kCrash},
      {SIGBUS, SignalHandling::kCrash},    {SIGFPE, SignalHandling::kCrash},
      {SIGILL, SignalHandling::kCrash},    {SIGABRT, SignalHandling::kCrash},
      {SIGTRAP, SignalHandling::kCrash},   {SIGSYS, SignalHandling::kCrash},
      {SIGTSTP, SignalHandling::kStop},    {SIGTTIN, SignalHandling::kStop},
      {SIGTTOU, SignalHandling::kStop},    {SIGCONT, SignalHandling::kContinue},
      {SIGPIPE, SignalHandling::kIgnore},  {SIGXFSZ, SignalHandling::kIgnore},
      {SIGCHLD, SignalHandling::kDefault}, {SIGWINCH, SignalHandling::kDefault},
      {SIGURG, SignalHandling::kDefault},
  };
  for (const Row& r : rows) EXPECT_EQ(HandlingOf(r.signal), r.handling) << strsignal(r.signal);
}

// A printer-port device whose writes land in memory shared with the test, so they can be
// read after the process that made them died.
class SharedRecordingPort : public IoDevice {
 public:
  struct Log {
    std::atomic<uint32_t> count;
    uint8_t reg[256];
    uint8_t value[256];
  };
  explicit SharedRecordingPort(Log* log) : log_(log) {}
  // The bytes are stored before the count goes up, so a reader does not count an entry that a
  // dying process left half written. Writes past 256 are dropped.
  void Write(uint8_t reg, uint8_t value) override {
    uint32_t i = log_->count.load();
    if (i >= 256) return;
    log_->reg[i] = reg;
    log_->value[i] = value;
    log_->count.store(i + 1);
  }
  uint8_t Read(uint8_t) override { return 0; }

 private:
  Log* log_;
};

// Some entries repeat, so the comparison checks order and number as well as values.
constexpr PortWrite kTestEmergency[] = {{0x37A, 0x01}, {0x378, 0x0B}, {0x37A, 0x03}, {0x37A, 0x01},
                                        {0x378, 0x07}, {0x37A, 0x03}, {0x37A, 0x01}};

void NeverRuns() { std::abort(); }

class CrashDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // MAP_SHARED lets the parent see what the child stored; with a private mapping the parent's
    // log would stay empty.
    void* p = mmap(nullptr, sizeof(SharedRecordingPort::Log), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    log_ = new (p) SharedRecordingPort::Log();
  }
  void TearDown() override { munmap(log_, sizeof *log_); }
  // In the child: the stand-in PC as a tool has it, the programmer powered.
  void Powered() {
    char name[] = "chipput";
    char* argv[] = {name, nullptr};
    PlatformStart(1, argv);
    ResetStandInPc();
    // Attached before the hook is set, so the emergency writes have a device to go to.
    bus::Attach(0, std::make_unique<SharedRecordingPort>(log_));
    // The orderly hook must not run in a crash: it takes locks and calls tool code.
    SetSafeEndHook(NeverRuns, kTestEmergency);
  }
  std::vector<std::pair<uint8_t, uint8_t>> Writes() {
    std::vector<std::pair<uint8_t, uint8_t>> w;
    for (uint32_t i = 0; i < log_->count.load(); ++i) w.push_back({log_->reg[i], log_->value[i]});
    return w;
  }
  std::vector<std::pair<uint8_t, uint8_t>> Expected() {
    std::vector<std::pair<uint8_t, uint8_t>> w;
    for (const PortWrite& e : kTestEmergency) {
      // Devices see register offsets: port 0x37A becomes register 2 and 0x378 becomes 0.
      w.push_back({static_cast<uint8_t>(e.port - 0x378), e.value});
    }
    return w;
  }
  SharedRecordingPort::Log* log_ = nullptr;
};

TEST_F(CrashDeathTest, TerminateSendsTheEmergencyWritesBeforeTheAbort) {
  EXPECT_EXIT(
      {
        Powered();
        std::terminate();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EQ(Writes(), Expected());
}

// The store goes through a volatile pointer so that it is really made. Death must come from
// SIGSEGV itself, not from an exit code or an abort.
TEST_F(CrashDeathTest, ARealFaultSendsTheEmergencyWritesAndDiesOfIt) {
  EXPECT_EXIT(
      {
        Powered();
        // A page the process may not touch: a fault the hardware raises, which no
        // sanitizer reports first.
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile char*>(page) = 1;
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EQ(Writes(), Expected());
}

// A null hook also withdraws the emergency list that Powered gave, so the log stays empty although
// the process still dies of SIGABRT.
TEST_F(CrashDeathTest, WithTheVoltageOffACrashLeavesThePortAlone) {
  EXPECT_EXIT(
      {
        Powered();
        SetSafeEndHook(nullptr);
        abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_TRUE(Writes().empty());
}

}  // namespace
