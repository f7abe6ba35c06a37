// Real-time priority as a plain user gets it: chipput as user nobody on the real clock,
// with Debian's RealtimeKit on a system bus of the test's own (dbus-daemon with the system
// configuration, polkitd with a rule for nobody in a mount namespace), the tick thread's
// policy read from /proc while the tool waits at its prompt. Needs root (to start the
// daemons and to become nobody); skipped, saying why, where the machine allows less.
// Beside it the kernel's watchdog on real-time threads (RLIMIT_RTTIME) against a tool
// with real-time priority, and where the main flow runs while the engine pulses.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/launch.h"
#include "tests/support/realtime_kit.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

pid_t TickThreadTid(pid_t pid) { return ThreadNamed(pid, "lptburn-tick"); }

// A thread's /proc stat from field 3 (the state) on: counted after the name in
// parentheses, which may hold anything. Empty where it cannot be read.
std::vector<std::string> StatFields(pid_t pid, pid_t tid) {
  std::string stat =
      ReadText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 > stat.size()) return {};
  std::istringstream fields(stat.substr(paren + 2));
  return {std::istream_iterator<std::string>(fields), {}};
}

// The tick thread's scheduling policy and priority (fields 41 and 40).
struct ThreadSched {
  bool found = false;
  int policy = -1;
  int priority = -1;
};

ThreadSched TickThreadSched(pid_t pid) {
  ThreadSched s;
  pid_t tick = TickThreadTid(pid);
  if (tick == 0) return s;
  std::vector<std::string> f = StatFields(pid, tick);
  if (f.size() < 39) return s;
  s.found = true;
  s.priority = std::stoi(f[37]);
  s.policy = std::stoi(f[38]);
  return s;
}

// The core a thread ran on last (field 39); -1 where it cannot be read.
int LastCpu(pid_t pid, pid_t tid) {
  std::vector<std::string> f = StatFields(pid, tid);
  return f.size() > 36 ? std::stoi(f[36]) : -1;
}

class RealtimeKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not = kit_.Start();
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    address_ = kit_.Address();
    // nobody may not reach the build tree (a clone under /root); a copy of its own it can.
    chmod(dir_.path().c_str(), 0755);
    mkdir(dir_.File("work").c_str(), 0755);
    ASSERT_EQ(chown(dir_.File("work").c_str(), kRealtimeKitUser, kRealtimeKitUser), 0);
    std::filesystem::copy_file(ToolPath("chipput"), dir_.File("chipput"));
    chmod(dir_.File("chipput").c_str(), 0755);
    WriteFileBytes(dir_.File("image.bin"), FixtureBytes(64));
    chmod(dir_.File("image.bin").c_str(), 0644);
  }

  RealtimeKitBus kit_;
  TempDir dir_;
  std::string address_;
};

// Reads the console into `text` until it holds `wanted` or ends.
bool ReadUntil(int fd, std::string& text, const std::string& wanted) {
  char buffer[4096];
  while (text.find(wanted) == std::string::npos) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return false;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    text.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

TEST_F(RealtimeKitTest, APlainUserGetsTheTickThreadRealtimeFromRealtimeKit) {
  struct Case {
    const char* name;
    uid_t uid;
    int policy;  // SCHED_RR from RealtimeKit, SCHED_FIFO from the kernel
    const char* line;
  } cases[] = {
      {"nobody", kRealtimeKitUser, SCHED_RR,
       "chipput: clock: real-time priority 20 from RealtimeKit\n"},
      {"root", 0, SCHED_FIFO, "chipput: clock: real-time priority 50 from the kernel\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string chip = dir_.File("work/chip.bin");
    std::remove(chip.c_str());
    int in[2], err[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    Launch tool{dir_.File("chipput"),
                {"chipput", "-q", dir_.File("image.bin"), "27256"},
                {{"LPTBURN_LPT1", "sim:27256:" + chip},
                 {"LPTBURN_LPT2", "none"},
                 {"LPTBURN_CLOCK", "real"},
                 {"DBUS_SYSTEM_BUS_ADDRESS", address_}}};
    tool.in = in[0];
    tool.err = err[1];
    tool.run_as_uid = static_cast<int>(c.uid);
    pid_t pid = Start(tool);
    close(in[0]);
    close(err[1]);
    std::string console;
    // An open, empty standard input holds it at the prompt, its tick thread running.
    bool prompted = ReadUntil(err[0], console, "pritisni [space]");
    EXPECT_TRUE(prompted) << console;
    ThreadSched sched = TickThreadSched(pid);
    EXPECT_TRUE(sched.found) << "no thread named lptburn-tick";
    EXPECT_EQ(sched.policy, c.policy);
    EXPECT_GT(sched.priority, 0);
    // The end of input is the key: it programs and verifies.
    close(in[1]);
    ReadUntil(err[0], console, "\xff never");
    close(err[0]);
    EXPECT_EQ(WaitExitCode(pid), 0) << console;
    EXPECT_NE(console.find(c.line), std::string::npos) << console;
    std::vector<uint8_t> image = ReadFileBytes(dir_.File("image.bin"));
    std::vector<uint8_t> burnt = ReadFileBytes(chip);
    ASSERT_GE(burnt.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), burnt.begin()));
  }
}

// The file the loader finds for libsystemd's soname: the one this test's own sd-bus came from.
std::string LibsystemdFile() {
  Dl_info info = {};
  if (dladdr(reinterpret_cast<void*>(&sd_bus_open_system), &info) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  std::error_code ec;
  return std::filesystem::canonical(info.dli_fname, ec).string();
}

// Without libsystemd the tools still run: RealtimeKit, the one way that needs it, is said
// to be missing where the kernel refuses (a plain user), and the chip is programmed. A tool
// linked with it would not start at all.
TEST(SdBusTest, WithoutLibsystemdChipputProgramsAndSaysRealtimeKitIsNotThere) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to hide a library and become nobody";
  std::string library = LibsystemdFile();
  ASSERT_FALSE(library.empty());
  struct Case {
    const char* name;
    bool hidden;
    const char* why;  // RealtimeKit's part of the clock's line
  } cases[] = {
      {"hidden", true, "; RealtimeKit: not there ("},
      {"there", false, "; RealtimeKit: no system bus (No such file or directory)); "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    chmod(dir.path().c_str(), 0777);
    WriteFileBytes(dir.File("image.bin"), FixtureBytes(64));
    chmod(dir.File("image.bin").c_str(), 0644);
    ToolRun run{"chipput", {"-q", dir.File("image.bin"), "27256"}, {}, std::nullopt};
    run.env = SimEnv(Sim("27256", dir.File("chip.bin")));
    run.env["LPTBURN_CLOCK"] = "real";
    run.run_as_uid = static_cast<int>(kRealtimeKitUser);
    if (c.hidden) run.hidden_files = {library};
    ToolResult r = RunTool(run);
    if (r.exit_code == kCannotHide) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("chipput: clock: no real-time priority (Operation not permitted" +
                         std::string(c.why)),
              std::string::npos)
        << r.err;
    std::vector<uint8_t> image = ReadFileBytes(dir.File("image.bin"));
    std::vector<uint8_t> burnt = ReadFileBytes(dir.File("chip.bin"));
    ASSERT_GE(burnt.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), burnt.begin()));
  }
}

// The kernel counts a real-time thread's CPU time since it last blocked and, past
// RLIMIT_RTTIME's soft limit, sends the process SIGXCPU; RealtimeKit grants only within
// such a limit.
class RealtimeCpuLimitTest : public ::testing::Test {
 protected:
  ToolRun Programming(uint32_t bytes) {
    WriteFileBytes(dir_.File("image.bin"), FixtureBytes(bytes));
    ToolRun run{"chipput", {dir_.File("image.bin"), "27256"}, {}, std::nullopt};
    run.env = SimEnv(Sim("27256", dir_.File("chip.bin")), dir_.File("trace"));
    run.env["LPTBURN_CLOCK"] = "real";
    return run;
  }
  TempDir dir_;
};

TEST_F(RealtimeCpuLimitTest, NeverComesInARunAsTheTickThreadBlocksEveryTick) {
  // Twenty ticks' worth: a tick thread that once kept its core that long without
  // sleeping would end the run with the signal. Without real-time priority (no root, no
  // rtprio limit) the limit means nothing.
  ToolRun run = Programming(2048);
  run.args.insert(run.args.begin(), "-q");
  run.realtime_cpu_soft_limit_us = 10000;
  ToolResult r = RunTool(run);
  if (r.err.find("chipput: clock: real-time priority ") == std::string::npos) {
    GTEST_SKIP() << "the tool gets no real-time priority here: " << r.err;
  }
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<uint8_t> image = ReadFileBytes(dir_.File("image.bin"));
  std::vector<uint8_t> chip = ReadFileBytes(dir_.File("chip.bin"));
  ASSERT_GE(chip.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), chip.begin()));
}

TEST_F(RealtimeCpuLimitTest, ItsSignalEndsTheRunWithTheProgrammerSafe) {
  // The kernel's own signal comes only to a thread that stays on its core past the
  // limit, which this one never does; the same signal, sent while the engine pulses.
  ToolRun run = Programming(8192);
  run.signal_number = SIGXCPU;
  run.signal_when = "Programiranje...\r\n";
  run.signal_delay_ms = 1300;  // past the voltage's settling second
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 128 + SIGXCPU) << r.err;
  EXPECT_EQ(r.err.find("Vzami"), std::string::npos);
  std::vector<TraceEntry> trace = ReadTrace(dir_.File("trace"));
  std::vector<unsigned> commands = LatchedCommands(trace, 0x378);
  ASSERT_NE(std::find(commands.begin(), commands.end(), 0x06u), commands.end());
  ASSERT_GE(commands.size(), 4u);
  EXPECT_EQ(std::vector<unsigned>(commands.end() - 4, commands.end()),
            (std::vector<unsigned>{0x0B, 0x09, 0x07, 0x0F}));
  std::vector<unsigned> timer;
  for (const TraceEntry& e : trace) {
    if (e.out && e.port == 0x40) timer.push_back(e.value);
  }
  EXPECT_EQ(timer, (std::vector<unsigned>{0x53, 0x02, 0x00, 0x00}));
}

// A thread's CPU mask as /proc lists it ("3", "2-3", "2,5").
std::string CpusAllowed(pid_t pid, pid_t tid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Cpus_allowed_list:", 0) == 0)
      return line.substr(line.find_first_not_of(" \t", sizeof "Cpus_allowed_list:" - 1));
  }
  return "";
}

// Runs `tool` (chipput -q, the real clock, a 2764 image of 512 bytes, a trace) on two of
// this process's cores and checks, once its console names the priority `granted`, that the
// main flow and the trace writer run on the tick thread's core while the engine pulses,
// within the two, and have both back once the pulses end; the tick thread is never tied to
// a core. `skip` says why the check could not run.
void CheckMainFlowPlacement(Launch tool, const std::string& granted, std::string* skip) {
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &mine)) cpus.push_back(cpu);
  }
  if (cpus.size() < 2) {
    *skip = "one core only: nowhere else to run";
    return;
  }
  std::string given =
      std::to_string(cpus[0]) + (cpus[1] == cpus[0] + 1 ? "-" : ",") + std::to_string(cpus[1]);
  tool.env["LPTBURN_CLOCK"] = "real";
  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  tool.err = err[1];
  // The tool starts with the two cores: a child takes its mask from the parent.
  cpu_set_t two;
  CPU_ZERO(&two);
  CPU_SET(cpus[0], &two);
  CPU_SET(cpus[1], &two);
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  pid_t pid = Start(tool);
  sched_setaffinity(0, sizeof mine, &mine);
  close(err[1]);
  std::string console;
  ASSERT_TRUE(ReadUntil(err[0], console, "Programiranje...")) << console;
  if (console.find(granted) == std::string::npos) {
    kill(pid, SIGTERM);
    WaitExitCode(pid);
    close(err[0]);
    *skip = "not \"" + granted + "\" here: " + console;
    return;
  }
  pid_t tick = TickThreadTid(pid);
  pid_t writer = ThreadNamed(pid, "lptburn-trace");
  ASSERT_NE(tick, 0);
  ASSERT_NE(writer, 0);
  // The pulses begin after the voltage's settling second; the console is read as they run.
  std::string main_mask, writer_mask;
  int tick_cpu = -1;
  for (int tries = 0; tries < 4000; ++tries) {
    main_mask = CpusAllowed(pid, pid);
    writer_mask = CpusAllowed(pid, writer);
    tick_cpu = LastCpu(pid, tick);
    if (main_mask == std::to_string(tick_cpu) && writer_mask == main_mask) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(main_mask, std::to_string(tick_cpu));
  EXPECT_EQ(writer_mask, std::to_string(tick_cpu));
  EXPECT_TRUE(tick_cpu == cpus[0] || tick_cpu == cpus[1]) << tick_cpu;
  EXPECT_EQ(CpusAllowed(pid, tick), given);
  ASSERT_TRUE(ReadUntil(err[0], console, "Programiranje uspe")) << console;
  EXPECT_EQ(CpusAllowed(pid, pid), given);
  EXPECT_EQ(CpusAllowed(pid, writer), given);
  EXPECT_EQ(CpusAllowed(pid, tick), given);
  ReadUntil(err[0], console, "\xff never");
  close(err[0]);
  EXPECT_EQ(WaitExitCode(pid), 0) << console;
}

TEST(ThreadPlacementTest, WithTheKernelsPriorityTheMainFlowAndTraceWriterJoinTheTickThread) {
  TempDir dir;
  WriteFileBytes(dir.File("image.bin"), FixtureBytes(512));
  std::string skip;
  CheckMainFlowPlacement({ToolPath("chipput"),
                          {"chipput", "-q", dir.File("image.bin"), "2764"},
                          SimEnv(Sim("2764", dir.File("chip.bin")), dir.File("trace"))},
                         "chipput: clock: real-time priority 50 from the kernel", &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
}

TEST_F(RealtimeKitTest, TheMainFlowAndTraceWriterJoinTheTickThreadToo) {
  WriteFileBytes(dir_.File("image.bin"), FixtureBytes(512));
  Launch tool{dir_.File("chipput"),
              {"chipput", "-q", dir_.File("image.bin"), "2764"},
              {{"LPTBURN_LPT1", "sim:2764:" + dir_.File("work/chip.bin")},
               {"LPTBURN_LPT2", "none"},
               {"LPTBURN_TRACE", dir_.File("work/trace")},
               {"DBUS_SYSTEM_BUS_ADDRESS", address_}}};
  tool.run_as_uid = static_cast<int>(kRealtimeKitUser);
  std::string skip;
  CheckMainFlowPlacement(tool, "chipput: clock: real-time priority 20 from RealtimeKit", &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
}

}  // namespace
