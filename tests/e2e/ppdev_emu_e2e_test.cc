// The real ppdev path end to end: the unmodified tools on the real clock, over the ppdev
// emulator, checked from the port's side (its live state and its log of ioctls).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "sim/sim_programmer.h"
#include "tests/e2e/e2e_util.h"
#include "tests/ppdev_emu/emu_state.h"
#include "tests/support/test_names.h"
#include "tests/support/test_support.h"

namespace {

using std::chrono::milliseconds;

constexpr int kGenerousMs = 3000;

// Where a spawned tool's output goes: by default both into the file "console".
struct Io {
  int in = -1;
  int out = -1;
  int err = -1;
  long file_size_limit = -1;
};

class PpdevEmuTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef LPTBURN_SANITIZED
    GTEST_SKIP() << "the preloaded emulator does not mix with the sanitizers' runtimes";
#endif
    WriteFileBytes(node(), {});
  }
  void TearDown() override {
    if (live_ != nullptr) munmap(const_cast<emu::LiveState*>(live_), sizeof(emu::LiveState));
  }
  std::string node() const { return dir_.File("parport0"); }
  std::string chip() const { return dir_.File("chip.bin"); }
  std::string state() const { return dir_.File("state"); }

  std::map<std::string, std::string> Env(const std::string& socket,
                                         const std::string& options = "") {
    std::string sim = socket + ":" + chip() + (options.empty() ? "" : ":" + options);
    std::map<std::string, std::string> env = PpdevEmuEnv(node(), sim, state());
    if (!faults_.empty()) env["LPTBURN_EMU_FAULTS"] = faults_;
    return env;
  }

  ToolRun Run(const std::string& tool, std::vector<std::string> args, const std::string& socket,
              const std::string& options = "") {
    ToolRun run{tool, std::move(args), Env(socket, options), std::nullopt};
    return run;
  }

  // The programming stretches long enough to program the chip. On a loaded machine a late
  // tick followed by the next one on time leaves a stretch too short to count, and the
  // engine rightly gives that byte one more; those short ones are not the schedule's.
  uint32_t ProgrammingPulses() {
    uint32_t counted = 0;
    uint32_t ended = std::min(Live().pulse_count.load(), emu::kPulseEntries);
    for (uint32_t i = 0; i < ended; ++i) {
      if (Live().pulse_ns[i] >= SimProgrammer::kMinPulseNs) ++counted;
    }
    return counted;
  }

  const emu::LiveState& Live() {
    if (live_ == nullptr) {
      // The emulator sizes the file just after creating it.
      bool sized = WaitUntil([&] {
        struct stat st;
        return stat(state().c_str(), &st) == 0 &&
               st.st_size >= static_cast<off_t>(sizeof(emu::LiveState));
      });
      EXPECT_TRUE(sized) << "the emulator never made its state file";
      static const emu::LiveState kNone = {};
      if (!sized) return kNone;
      int fd = open(state().c_str(), O_RDONLY);
      EXPECT_GE(fd, 0);
      void* p = mmap(nullptr, sizeof(emu::LiveState), PROT_READ, MAP_SHARED, fd, 0);
      close(fd);
      EXPECT_NE(p, MAP_FAILED);
      live_ = static_cast<const emu::LiveState*>(p);
    }
    return *live_;
  }

  std::vector<emu::LogEntry> Log() {
    const emu::LiveState& live = Live();
    return std::vector<emu::LogEntry>(live.log, live.log + live.log_count.load());
  }

  // Safe from the port's side: chip deselected, outputs off, voltage off, counter held.
  bool Safe() {
    const emu::LiveState& live = Live();
    return live.lines[emu::kCeN] == 1 && live.lines[emu::kOeN] == 1 &&
           live.lines[emu::kVppN] == 1 && live.lines[emu::kReset] == 1;
  }

  // Waits up to `ms` for `done`.
  template <typename F>
  bool WaitUntil(F done, int ms = kGenerousMs) {
    auto end = std::chrono::steady_clock::now() + milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(milliseconds(1));
    }
    return done();
  }

  // Starts a tool, returning its pid.
  pid_t Spawn(const std::string& tool, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, const Io& io = Io()) {
    int console = open(dir_.File("console").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Launch launch{ToolPath(tool), {tool}, env};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    if (io.in >= 0) launch.in = io.in;
    launch.out = io.out >= 0 ? io.out : console;
    launch.err = io.err >= 0 ? io.err : console;
    launch.file_size_limit = io.file_size_limit;
    pid_t pid = Start(launch);
    close(console);
    return pid;
  }

  // chipput of 4096 bytes, once it is mid-pulse: the engine at work and the programming
  // condition holding. 0 (the tool killed, or ended, and what it said a failure) when it
  // never got there.
  pid_t ChipputMidPulse() {
    WriteFileBytes(dir_.File("image.bin"), FixtureBytes(4096));
    pid_t pid = Spawn("chipput", {dir_.File("image.bin"), "27256"}, Env("27256"));
    int status = 0;
    bool ended = false;
    if (WaitUntil(
            [&] {
              ended = ended || waitpid(pid, &status, WNOHANG) == pid;
              return ended || (Live().programming.load() != 0 && Live().pulse_count.load() > 20);
            },
            10000) &&
        !ended) {
      return pid;
    }
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    ADD_FAILURE() << "chipput never got mid-pulse (" << (ended ? "it ended, status " : "killed, ")
                  << status << ", " << Live().pulse_count.load() << " pulses):\n"
                  << Console();
    return 0;
  }

  std::string Console() {
    auto bytes = ReadFileBytes(dir_.File("console"));
    return std::string(bytes.begin(), bytes.end());
  }

  TempDir dir_;
  std::string faults_;
  const emu::LiveState* live_ = nullptr;
};

std::vector<uint32_t> Requests(const std::vector<emu::LogEntry>& log) {
  std::vector<uint32_t> r;
  for (const emu::LogEntry& e : log) r.push_back(e.request);
  return r;
}

bool IsRegister(uint32_t request) {
  return request == PPWDATA || request == PPRDATA || request == PPWCONTROL ||
         request == PPRCONTROL || request == PPRSTATUS;
}

// Each tool on each chip type, its run on its own so the rows run side by side.
class PpdevEmuTypeTest : public PpdevEmuTest,
                         public ::testing::WithParamInterface<std::tuple<TestChip, const char*>> {};

TEST_P(PpdevEmuTypeTest, ToolRunsOnTheRealPortPath) {
  const TestChip& c = std::get<0>(GetParam());
  std::string tool = std::get<1>(GetParam());
  std::vector<uint8_t> contents = FixtureBytes(c.size);
  if (tool == "chipput") {
    // A short image keeps the real-clock run short; the rest of the chip stays erased.
    std::vector<uint8_t> image = FixtureBytes(48);
    WriteFileBytes(dir_.File("image.bin"), image);
    ToolResult r = RunTool(Run("chipput", {dir_.File("image.bin"), c.type}, c.type));
    EXPECT_EQ(r.exit_code, 0) << r.err.substr(0, 200);
    std::vector<uint8_t> burnt = ReadFileBytes(chip());
    ASSERT_EQ(burnt.size(), c.size);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), burnt.begin()));
    EXPECT_TRUE(std::all_of(burnt.begin() + 48, burnt.end(), [](uint8_t b) { return b == 0xFF; }));
  } else if (tool == "chipget") {
    WriteFileBytes(chip(), contents);
    ToolResult r = RunTool(Run("chipget", {dir_.File("dump.bin"), c.type}, c.type));
    EXPECT_EQ(r.exit_code, 0) << r.err.substr(0, 200);
    EXPECT_EQ(ReadFileBytes(dir_.File("dump.bin")), contents);
  } else {
    WriteFileBytes(chip(), std::vector<uint8_t>(c.size, 0xFF));
    ToolResult blank = RunTool(Run("chipchk", {c.type}, c.type));
    EXPECT_EQ(blank.exit_code, 0);
    EXPECT_NE(blank.err.find("Eprom je prazen"), std::string::npos);
  }
  EXPECT_TRUE(Safe());
  EXPECT_EQ(Live().claimed.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    TypesAndTools, PpdevEmuTypeTest,
    ::testing::Combine(::testing::ValuesIn(kTestChips),
                       ::testing::Values("chipput", "chipget", "chipchk")),
    [](const ::testing::TestParamInfo<std::tuple<TestChip, const char*>>& row) {
      return std::string(std::get<1>(row.param)) + "_" + std::get<0>(row.param).type;
    });

TEST_F(PpdevEmuTest, IoctlSequenceClaimsExclusivelyAndReleases) {
  ToolResult r = RunTool(Run("chipchk", {"2764"}, "2764"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<emu::LogEntry> log = Log();
  std::vector<uint32_t> requests = Requests(log);
  ASSERT_GE(requests.size(), 6u);
  EXPECT_EQ(std::vector<uint32_t>(requests.begin(), requests.begin() + 4),
            (std::vector<uint32_t>{PPEXCL, PPCLAIM, PPSETMODE, PPDATADIR}));
  EXPECT_EQ(log[2].value, IEEE1284_MODE_COMPAT);
  EXPECT_EQ(log[3].value, 0);  // forward
  EXPECT_EQ(requests.back(), static_cast<uint32_t>(PPRELEASE));
  EXPECT_TRUE(std::all_of(requests.begin() + 4, requests.end() - 1, IsRegister));
  EXPECT_TRUE(
      std::none_of(log.begin(), log.end(), [](const emu::LogEntry& e) { return e.failed; }));
}

// The claim leaves the acknowledge interrupt (control bit 4) enabled where the port has an
// IRQ, as the kernel's parport_pc does for ppdev, and the tool's writes, which reach bits
// 0-3 only, keep it; the tool reads back bits 0-3 alone either way.
TEST_F(PpdevEmuTest, TheClaimEnablesTheAcknowledgeInterruptWhereThePortHasAnIrq) {
  for (const char* faults : {"", "noirq"}) {
    SCOPED_TRACE(faults);
    faults_ = faults;
    std::filesystem::remove(state());
    if (live_ != nullptr) munmap(const_cast<emu::LiveState*>(live_), sizeof(emu::LiveState));
    live_ = nullptr;
    ToolResult r = RunTool(Run("chipchk", {"2764"}, "2764"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    uint8_t irq_bit = *faults == '\0' ? 0x10 : 0x00;
    std::vector<emu::LogEntry> log = Log();
    EXPECT_EQ(Live().control_register & 0xF0, irq_bit);
    EXPECT_TRUE(std::all_of(log.begin(), log.end(), [](const emu::LogEntry& e) {
      return e.request != PPRCONTROL || (e.value & ~0x0F) == 0;
    }));
  }
}

// The register writes as the port took them, in order.
std::vector<std::pair<uint32_t, int32_t>> PortWrites(const std::vector<emu::LogEntry>& log) {
  std::vector<std::pair<uint32_t, int32_t>> w;
  for (const emu::LogEntry& e : log) {
    if (e.request == PPWDATA || e.request == PPWCONTROL) w.emplace_back(e.request, e.value);
  }
  return w;
}

// A 27256's verify window: OE_N 0 latched, then OE_N 1.
const std::vector<std::pair<uint32_t, int32_t>> kWindowWrites = {
    {PPWDATA, 0x08}, {PPWCONTROL, 0x03}, {PPWCONTROL, 0x01},
    {PPWDATA, 0x09}, {PPWCONTROL, 0x03}, {PPWCONTROL, 0x01}};

// The writes with each pulse's row of verify windows folded into one. How many windows a
// byte takes is the real clock's: a late tick leaves a stretch too short to program, and
// the engine rightly gives that byte one more. Every other write stays, in its order.
std::vector<std::pair<uint32_t, int32_t>> WithWindowsFolded(
    const std::vector<std::pair<uint32_t, int32_t>>& writes) {
  std::vector<std::pair<uint32_t, int32_t>> folded;
  const size_t n = kWindowWrites.size();
  auto window_at = [&](const std::vector<std::pair<uint32_t, int32_t>>& w, size_t at) {
    return w.size() >= at + n && std::equal(kWindowWrites.begin(), kWindowWrites.end(),
                                            w.begin() + static_cast<std::ptrdiff_t>(at));
  };
  for (size_t i = 0; i < writes.size();) {
    bool window = window_at(writes, i);
    if (window && folded.size() >= n && window_at(folded, folded.size() - n)) {
      i += n;
      continue;
    }
    folded.push_back(writes[i]);
    ++i;
  }
  return folded;
}

// The main flow takes the programmer back only once the tick routine has returned: a storm
// of signals cutting its waits short changes nothing the port sees.
TEST_F(PpdevEmuTest, TickThreadAndMainFlowNeverInterleaveACommand) {
  struct Row {
    const char* name;
    int signal;
  } rows[] = {{"plain", 0}, {"SIGCONT storm", SIGCONT}};
  WriteFileBytes(dir_.File("image.bin"), FixtureBytes(64));
  std::vector<std::pair<uint32_t, int32_t>> plain;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::remove(chip().c_str());
    ToolRun run = Run("chipput", {dir_.File("image.bin"), "27256"}, "27256");
    if (row.signal != 0) {
      run.signal_number = row.signal;
      run.signal_when = "Programiranje...";
      run.signal_repeat_ms = 1;
    }
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<emu::LogEntry> log = Log();
    std::set<int32_t> threads;
    int commands = 0;
    // A command is data, control 3, control 1: all three from one thread, back to back.
    for (size_t i = 0; i + 1 < log.size(); ++i) {
      if (log[i].request != PPWCONTROL || log[i].value != 0x03) continue;
      ASSERT_GE(i, 1u);
      EXPECT_EQ(log[i - 1].request, static_cast<uint32_t>(PPWDATA)) << i;
      EXPECT_EQ(log[i - 1].tid, log[i].tid) << i;
      EXPECT_EQ(log[i + 1].request, static_cast<uint32_t>(PPWCONTROL)) << i;
      EXPECT_EQ(log[i + 1].tid, log[i].tid) << i;
      threads.insert(log[i].tid);
      ++commands;
    }
    EXPECT_GT(commands, 64 * 4);
    EXPECT_EQ(threads.size(), 2u);  // the main flow and the tick thread both drove it
    if (plain.empty()) {
      plain = WithWindowsFolded(PortWrites(log));
    } else {
      // Every command in the plain run's order: none moved past another thread's. The log
      // keeps the first kLogEntries accesses, and the chip read on for its sum after the
      // verify pass fills it: where a run's late ticks gave it more windows, its log ends
      // earlier in that read, so the runs are compared as far as both logs reach.
      std::vector<std::pair<uint32_t, int32_t>> stormed = WithWindowsFolded(PortWrites(log));
      size_t both = std::min(stormed.size(), plain.size());
      ASSERT_GT(both, 0u);
      EXPECT_TRUE(std::equal(stormed.begin(), stormed.begin() + static_cast<ptrdiff_t>(both),
                             plain.begin()));
    }
    std::vector<uint8_t> burnt = ReadFileBytes(chip());
    burnt.resize(64);
    EXPECT_EQ(burnt, FixtureBytes(64));
    munmap(const_cast<emu::LiveState*>(live_), sizeof(emu::LiveState));
    live_ = nullptr;
  }
}

TEST_F(PpdevEmuTest, EachByteGetsItsPulsesAsTheEngineSchedulesThem) {
  constexpr uint32_t kBytes = 16;
  for (int n : {1, 3}) {
    SCOPED_TRACE(n);
    std::remove(chip().c_str());
    WriteFileBytes(dir_.File("image.bin"), FixtureBytes(kBytes));
    ToolResult r = RunTool(
        Run("chipput", {dir_.File("image.bin"), "2764"}, "2764", "pulses=" + std::to_string(n)));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Verified at window n: n stretches of programming broken by the windows, then the
    // over-program pulse.
    EXPECT_EQ(ProgrammingPulses(), kBytes * static_cast<uint32_t>(n + 1));
    EXPECT_LE(Live().pulse_count.load() - ProgrammingPulses(), 2u) << "short stretches";
    munmap(const_cast<emu::LiveState*>(live_), sizeof(emu::LiveState));
    live_ = nullptr;
  }
}

// On the real port with its guardian: a skipping run pulses only the bytes the chip lacks,
// and neither a skipping run with nothing left nor --verify-only switches the voltage on.
struct SkipCase : NamedRow {
  const char* option;
  uint32_t pulses;  // a byte verified at window 1: two stretches
};

class SkipOnThePortTest : public PpdevEmuTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SkipOnThePortTest, PulsesOnlyWhatTheChipLacks) {
  const SkipCase& c = GetParam();
  constexpr uint32_t kBytes = 16;
  std::vector<uint8_t> bytes = FixtureBytes(kBytes), there(8192, 0xFF);
  WriteFileBytes(dir_.File("image.bin"), bytes);
  // The pulsing run finds half the image there; the others find all of it.
  std::copy(bytes.begin(), bytes.begin() + (c.pulses != 0 ? kBytes / 2 : kBytes), there.begin());
  WriteFileBytes(chip(), there);
  ToolResult r = RunTool(Run("chipput", {c.option, dir_.File("image.bin"), "2764"}, "2764"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ProgrammingPulses(), c.pulses);
  EXPECT_LE(Live().pulse_count.load() - ProgrammingPulses(), 2u) << "short stretches";
  EXPECT_EQ(Live().voltage_on_since_ns.load(), 0u);
  if (c.pulses == 0) {
    EXPECT_EQ(Live().voltage_off_at_ns.load(), 0u);
  }
  std::vector<uint8_t> burnt = ReadFileBytes(chip());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), burnt.begin()));
}

INSTANTIATE_TEST_SUITE_P(Runs, SkipOnThePortTest,
                         ::testing::Values(SkipCase{"skip_half_there", "--skip-matching", 16},
                                           SkipCase{"skip_all_there", "--skip-matching", 0},
                                           SkipCase{"verify_only", "--verify-only", 0}),
                         RowName());

TEST_F(PpdevEmuTest, APortThatCannotBeHadIsExplainedAfterTheProgrammerError) {
  struct Case {
    const char* name;
    const char* faults;
    bool no_nodes;
    // The line after "Napaka programatorja!"; without its line end, its start: what the
    // kernel lacks depends on the machine (ListPortsTest makes them).
    std::string advice;
  } cases[] = {
      {"no node", "", true,
       "chipchk: no parallel port: LPT1 is /nonexistent/parport0 (LPTBURN_LPT1) and LPT2 is "
       "/nonexistent/parport1 (LPTBURN_LPT2), neither exists; "},
      {"no access", "eacces", false,
       "chipchk: " + node() +
           ": Permission denied; add your user to group lp (then log in again), or check the "
           "node's mode\n"},
      {"another driver", "lp", false,
       "chipchk: " + node() +
           ": another driver holds the port (No such device or address); unload it (rmmod lp) "
           "or blacklist it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    faults_ = c.faults;
    ToolRun run = Run("chipchk", {"27256"}, "27256");
    if (c.no_nodes) {
      run.env["LPTBURN_LPT1"] = "/nonexistent/parport0";
      run.env["LPTBURN_LPT2"] = "/nonexistent/parport1";
    }
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.exit_code, 69);
    std::string start = "\r\n" + BannerOf("chipchk") + "Napaka programatorja!\a\r\n";
    EXPECT_EQ(c.advice.ends_with("\n") ? r.err : r.err.substr(0, start.size() + c.advice.size()),
              start + c.advice);
  }
}

TEST_F(PpdevEmuTest, TimingThatCannotHoldIsSaidAndTheResultStands) {
  struct Case {
    const char* name;
    const char* faults;
    std::vector<std::string> lines;  // each on the console, in this order
    double least_access_ms;          // the figure after "each access takes", 0 for none
  } cases[] = {
      {"no real-time priority",
       "nort",
       {"chipput: clock: no real-time priority (Operation not permitted; RealtimeKit: no "
        "system bus (No such file or directory)); program pulses may stretch when other work "
        "wants the cores; allow it with an rtprio limit for group lp in "
        "/etc/security/limits.d, CAP_SYS_NICE, or RealtimeKit (rtkit-daemon on the system "
        "bus)\n",
        "Programiranje..."},
       0},
      // At least the emulator's millisecond an access; more on a busy machine.
      {"slow port",
       "delay_us=1000",
       {"chipput: port: each access takes ", "Programiranje...",
        "Programiranje uspe\xE7no kon\x9F"
        "ano\r\nchipput: timing: ",
        " long pulses, max +", "; the result stands", "Vzami EPROM"},
       1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(chip().c_str());
    faults_ = c.faults;
    std::vector<uint8_t> image = FixtureBytes(8);
    WriteFileBytes(dir_.File("image.bin"), image);
    ToolResult r = RunTool(Run("chipput", {dir_.File("image.bin"), "27256"}, "27256"));
    EXPECT_EQ(r.exit_code, 0);
    size_t at = 0;
    for (const std::string& line : c.lines) {
      at = r.err.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << "\n" << r.err.substr(0, 600);
      if (at == std::string::npos) break;
    }
    if (c.least_access_ms > 0) {
      const std::string figure = "each access takes ";
      size_t said = r.err.find(figure);
      ASSERT_NE(said, std::string::npos);
      EXPECT_GE(strtod(r.err.c_str() + said + figure.size(), nullptr), c.least_access_ms)
          << r.err.substr(said, 40);
    }
    std::vector<uint8_t> burnt = ReadFileBytes(chip());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), burnt.begin()));
  }
}

// The slow-port probe: the main flow's last row of status reads before the tick thread's
// first access, as [first, end) in the log; empty when there is none.
std::pair<size_t, size_t> SlowPortProbe(const std::vector<emu::LogEntry>& log) {
  auto tick = std::find_if(log.begin(), log.end(),
                           [&](const emu::LogEntry& e) { return e.tid != log.front().tid; });
  size_t end = static_cast<size_t>(tick - log.begin());
  while (end > 0 && log[end - 1].request != PPRSTATUS) --end;
  size_t first = end;
  while (first > 0 && log[first - 1].request == PPRSTATUS) --first;
  return {first, end};
}

// A machine busy with other work holds back one read of the probe for longer than a whole
// pulse: that is no slow port, and nothing says it is.
TEST_F(PpdevEmuTest, AReadHeldBackOnceIsNoSlowPort) {
  constexpr int kHeldMs = 30;
  std::vector<uint8_t> image = FixtureBytes(8);
  WriteFileBytes(dir_.File("image.bin"), image);
  ToolResult plain = RunTool(Run("chipput", {dir_.File("image.bin"), "27256"}, "27256"));
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  std::pair<size_t, size_t> probe = SlowPortProbe(Log());
  ASSERT_GE(probe.second - probe.first, 4u) << probe.first;
  munmap(const_cast<emu::LiveState*>(live_), sizeof(emu::LiveState));
  live_ = nullptr;
  std::remove(chip().c_str());
  // The emulator counts its calls from 1: this is the probe's fourth read.
  size_t held = probe.first + 3;
  faults_ = "stall=" + std::to_string(held + 1) + ":" + std::to_string(kHeldMs);
  ToolResult r = RunTool(Run("chipput", {dir_.File("image.bin"), "27256"}, "27256"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("port: each access takes"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("the port's slow accesses"), std::string::npos) << r.err;
  // The read held back was the probe's, as in the plain run.
  std::vector<emu::LogEntry> log = Log();
  ASSERT_EQ(SlowPortProbe(log), probe);
  EXPECT_GE(log[held].ns - log[held - 1].ns, uint64_t{kHeldMs} * 1000000);
  std::vector<uint8_t> burnt = ReadFileBytes(chip());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), burnt.begin()));
}

// LPTBURN_REALTIME=require with no way to the priority: one line, exit 71, and from the
// port's side the voltage never on; with the priority granted it programs as ever.
TEST_F(PpdevEmuTest, RequiredRealtimeThatNobodyGrantsKeepsTheVoltageOff) {
  WriteFileBytes(dir_.File("image.bin"), FixtureBytes(64));
  faults_ = "nort";
  ToolRun run = Run("chipput", {dir_.File("image.bin"), "27256"}, "27256");
  run.env["LPTBURN_REALTIME"] = "require";
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 71) << r.err;
  EXPECT_NE(r.err.find("chipput: clock: no real-time priority (Operation not permitted; "
                       "RealtimeKit: no system bus (No such file or directory)); "
                       "LPTBURN_REALTIME=require, so the programming voltage stays off; allow "
                       "it with"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Vstavi EPROM"), std::string::npos) << r.err;
  EXPECT_EQ(Live().voltage_off_at_ns.load(), 0u) << "the voltage went on";
  EXPECT_EQ(Live().pulse_count.load(), 0u);
  EXPECT_TRUE(Safe());
  EXPECT_EQ(Live().claimed.load(), 0u);
  // Off asks nobody and says nothing of it.
  run.env["LPTBURN_REALTIME"] = "off";
  r = RunTool(run);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("clock: "), std::string::npos) << r.err;
}

// A pipe already full, whose reader never reads: a write to it blocks for good.
struct FullPipe {
  int fds[2];
  FullPipe() {
    EXPECT_EQ(pipe(fds), 0);
    int flags = fcntl(fds[1], F_GETFL);
    fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
    char block[4096] = {};
    while (write(fds[1], block, sizeof block) > 0) {
    }
    fcntl(fds[1], F_SETFL, flags);
  }
  ~FullPipe() {
    close(fds[0]);
    close(fds[1]);
  }
};

TEST_F(PpdevEmuTest, ConsoleNobodyReadsDoesNotHoldTheVoltageOn) {
  // Standard error a one-page pipe, read until programming starts and then no more. No
  // signal: the pass goes on, its fields skipped, until the voltage is off and the tool
  // blocks on the verify pass's fields, as it may. Then SIGTERM ends the wait.
  std::vector<uint8_t> image = FixtureBytes(600);
  WriteFileBytes(dir_.File("image.bin"), image);
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  fcntl(err[1], F_SETPIPE_SZ, 4096);
  Io io;
  io.err = err[1];
  // The running field is what meets the closed console.
  std::map<std::string, std::string> env = Env("27256");
  env["LPTBURN_PROGRESS"] = "always";
  pid_t pid = Spawn("chipput", {dir_.File("image.bin"), "27256"}, env, io);
  close(err[1]);
  std::string seen;
  char buf[256];
  while (seen.find("Programiranje...") == std::string::npos) {
    ssize_t n = read(err[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    seen.append(buf, static_cast<size_t>(n));
  }
  EXPECT_TRUE(WaitUntil([&] { return Live().voltage_off_at_ns.load() != 0; }, 20000));
  EXPECT_TRUE(Safe());
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);  // blocked on the console, voltage off
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  close(err[0]);
  // Every byte was programmed: the pass was never held up.
  std::vector<uint8_t> burnt = ReadFileBytes(chip());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), burnt.begin()));
}

TEST_F(PpdevEmuTest, TraceFifoWhoseReaderStallsDoesNotHoldTheVoltageOn) {
  std::string fifo = dir_.File("trace.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // there, and never reads
  ASSERT_GE(reader, 0);
  WriteFileBytes(dir_.File("image.bin"), FixtureBytes(300));
  ToolRun run = Run("chipput", {dir_.File("image.bin"), "27256"}, "27256");
  run.env["LPTBURN_TRACE"] = fifo;
  ToolResult r = RunTool(run);
  close(reader);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(Safe());
  EXPECT_NE(r.err.find("chipput: LPTBURN_TRACE: " + fifo + ": "), std::string::npos);
  EXPECT_NE(r.err.find(" lines dropped; the reader fell behind\n"), std::string::npos);
}

// A fault in the tick thread, mid-programming, reaches the crash handler there: the
// crashed thread itself switches the voltage off before the process dies of the fault
// (not the guardian after the death).
TEST_F(PpdevEmuTest, CrashInTheTickThreadSwitchesTheVoltageOffFromTheTool) {
  WriteFileBytes(dir_.File("image.bin"), FixtureBytes(64));
  faults_ = "tickcrash=200";  // the 16th byte's accesses: the pulse engine at work
  ToolResult r = RunTool(Run("chipput", {dir_.File("image.bin"), "27256"}, "27256"));
  faults_.clear();
  EXPECT_EQ(r.exit_code, 128 + SIGILL) << r.err;
  EXPECT_TRUE(Safe());
  std::vector<emu::LogEntry> log = Log();
  // The tick thread is the one that starts each pulse (CE_N 0).
  auto start = std::find_if(log.begin(), log.end(), [](const emu::LogEntry& e) {
    return e.request == PPWDATA && e.value == 0x0A;
  });
  ASSERT_NE(start, log.end());
  ASSERT_NE(start->tid, log.front().tid);
  // Its pulses never touch the voltage: VPP_N 1 from it is the emergency writes'. The
  // guardian may replay them after the death; that is its own process.
  int32_t tick = start->tid;
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [tick](const emu::LogEntry& e) {
    return e.request == PPWDATA && e.value == 0x07 && e.tid == tick;
  }));
}

TEST_F(PpdevEmuTest, RunTimeErrorMakesThePortSafeBeforeItsReport) {
  // The console's reader goes away while programming (a run-time error on the next
  // write), and the report then waits on a standard output nobody reads.
  WriteFileBytes(dir_.File("image.bin"), FixtureBytes(4096));
  FullPipe out;
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  Io io;
  io.out = out.fds[1];
  io.err = err[1];
  // The running field is what meets the closed console.
  std::map<std::string, std::string> env = Env("27256");
  env["LPTBURN_PROGRESS"] = "always";
  pid_t pid = Spawn("chipput", {dir_.File("image.bin"), "27256"}, env, io);
  close(err[1]);
  std::string seen;
  char buf[4096];
  while (seen.find("Programiranje...") == std::string::npos) {
    ssize_t n = read(err[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    seen.append(buf, static_cast<size_t>(n));
  }
  ASSERT_TRUE(WaitUntil([&] { return Live().voltage_on_since_ns.load() != 0; }));
  close(err[0]);
  EXPECT_TRUE(WaitUntil([&] { return Live().voltage_off_at_ns.load() != 0 && Safe(); }));
  // Still blocked on the report: the safe end came first.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A port whose writes fail is the programmer's failure, as any other: the writes are
// blamed, not the cable, and chipput says the voltage may still be on.
TEST_F(PpdevEmuTest, PortThatStopsTakingWritesIsReportedAsMaybeStillPowered) {
  WriteFileBytes(dir_.File("image.bin"), FixtureBytes(64));
  faults_ = "fail_from=1500";  // about byte 30 of 64; in chipchk's loop
  const std::string napaka = "\r\nNapaka programatorja!\a\r\n";
  ToolResult r = RunTool(Run("chipput", {"-q", dir_.File("image.bin"), "27256"}, "27256"));
  EXPECT_EQ(r.exit_code, 69);
  EXPECT_NE(
      r.err.find(napaka + "chipput: programmer: the port no longer takes writes; the programming "
                          "voltage may still be on: switch the programmer off before you remove "
                          "the chip\nchipput: stopped at 0x"),
      std::string::npos)
      << r.err;
  EXPECT_TRUE(r.err.ends_with("; finish with chipput --skip-matching " + dir_.File("image.bin") +
                              " 27256\n"))
      << r.err;
  // Indeed it is: the emulated port took none of the safe-end writes.
  EXPECT_EQ(Live().lines[emu::kVppN].load(), 0);
  std::remove(chip().c_str());
  r = RunTool(Run("chipchk", {"-q", "27256"}, "27256"));
  EXPECT_EQ(r.exit_code, 69);
  EXPECT_EQ(r.err.substr(r.err.find("Testiranje...")),
            "Testiranje...\r\n" + napaka + "chipchk: LPT1 (" + node() +
                "): the port stopped taking writes; is its adapter still plugged in? dmesg may "
                "say what the kernel saw\nchipchk: the test read every byte blank, but a "
                "programmer that stopped answering reads so too: test the chip again\n");
}

// One node named for both ports: a setting that cannot work, not another driver.
TEST_F(PpdevEmuTest, OneNodeOnBothPortsIsABadSetting) {
  ToolRun run = Run("chipchk", {"27256"}, "27256");
  run.env["LPTBURN_LPT2"] = node();
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 78);
  EXPECT_EQ(r.err, "chipchk: LPTBURN_LPT2: " + node() +
                       " is LPTBURN_LPT1's port too; set each variable to a node of its own, "
                       "or LPTBURN_LPT2 to none\n");
  // Refused before the node was opened: the emulator never made its state.
  EXPECT_NE(access(state().c_str(), F_OK), 0);
}

// A virtual clock cannot time a real port's pulses: refused, saying what to set.
TEST_F(PpdevEmuTest, VirtualClockOnARealPortSaysWhatToSet) {
  ToolRun run = Run("chipchk", {"27256"}, "27256");
  run.env["LPTBURN_CLOCK"] = "virtual";
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 78);
  EXPECT_EQ(r.err, "chipchk: LPTBURN_CLOCK: a virtual clock cannot drive a real port (LPT1 is " +
                       node() + "); unset LPTBURN_CLOCK or set it to real\n");
  // Refused before any register of the port was written.
  std::vector<emu::LogEntry> log = Log();
  EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const emu::LogEntry& e) {
    return e.request == PPWDATA || e.request == PPWCONTROL;
  }));
}

// What no handler can catch: the guardian makes the port safe, seen from the port.
// `what` is what stood still: "chipput" when the whole tool did.
std::string MadeSafeLine(const std::string& what = "chipput") {
  return "chipput: guardian: the programmer was made safe while " + what +
         " stood still (stopped or held); the chip may be partly programmed\n";
}

struct UncatchableCase : NamedRow {
  int signal;
};

class GuardianTest : public PpdevEmuTest, public ::testing::WithParamInterface<UncatchableCase> {};

TEST_P(GuardianTest, VoltageGoesOffMidPulse) {
  pid_t pid = ChipputMidPulse();
  ASSERT_GT(pid, 0);
  kill(pid, GetParam().signal);
  EXPECT_TRUE(WaitUntil([&] { return Safe(); }));
  if (GetParam().signal == SIGSTOP) {
    // Once continued the run ends clearly: the byte under way no longer takes.
    kill(pid, SIGCONT);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (GetParam().signal == SIGKILL) {
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_NE(Console().find("guardian"), std::string::npos);
  } else {
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << Console();
    EXPECT_NE(Console().find(MadeSafeLine()), std::string::npos) << Console();
  }
  EXPECT_TRUE(Safe());
}

INSTANTIATE_TEST_SUITE_P(Signals, GuardianTest,
                         ::testing::Values(UncatchableCase{"SIGKILL", SIGKILL},
                                           UncatchableCase{"SIGSTOP", SIGSTOP}),
                         RowName());

// The guardian's own holes and the helpers a run cannot do without, from the port's side.

// The guardian, the tool's one child process.
pid_t GuardianOf(pid_t tool) {
  std::vector<uint8_t> text = ReadFileBytes("/proc/" + std::to_string(tool) + "/task/" +
                                            std::to_string(tool) + "/children");
  return static_cast<pid_t>(atol(std::string(text.begin(), text.end()).c_str()));
}

char StateOf(pid_t pid) {
  std::vector<uint8_t> text = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  std::string stat(text.begin(), text.end());
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

bool IsWrite(uint32_t request) { return request == PPWDATA || request == PPWCONTROL; }

size_t WritesBy(const std::vector<emu::LogEntry>& log, pid_t tid) {
  return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const emu::LogEntry& e) {
    return IsWrite(e.request) && e.tid == tid;
  }));
}

// Register accesses of anyone but `tid` after its first write.
std::vector<emu::LogEntry> OthersAfterFirstWriteBy(const std::vector<emu::LogEntry>& log,
                                                   pid_t tid) {
  auto first = std::find_if(log.begin(), log.end(), [&](const emu::LogEntry& e) {
    return IsWrite(e.request) && e.tid == tid;
  });
  std::vector<emu::LogEntry> others;
  std::copy_if(first, log.end(), std::back_inserter(others),
               [&](const emu::LogEntry& e) { return IsRegister(e.request) && e.tid != tid; });
  return others;
}

constexpr size_t kGuardianWrites = 13;  // control at rest, then four lines latched

// A stop between the arming and the voltage going on: the guardian acts with the voltage
// still off, and the tool, continued, must never switch it on. Killed once its write under
// way has landed (or ending first, as it does at its next look) nobody would switch it
// off again; left to run, it ends with one line.
class GapStopTest : public PpdevEmuTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GapStopTest, VoltageNeverGoesOnAfterTheGuardianActed) {
  bool kill_after = GetParam();
  WriteFileBytes(dir_.File("image.bin"), FixtureBytes(64));
  faults_ = "stopw=6";  // SetVpp(1)'s command byte: armed, nothing of it written yet
  pid_t pid = Spawn("chipput", {dir_.File("image.bin"), "27256"}, Env("27256"));
  ASSERT_TRUE(WaitUntil([&] { return StateOf(pid) == 'T'; }, 10000));
  pid_t guardian = GuardianOf(pid);
  ASSERT_GT(guardian, 0);
  ASSERT_TRUE(WaitUntil([&] { return WritesBy(Log(), guardian) == kGuardianWrites; }));
  kill(pid, SIGCONT);
  if (kill_after) {
    // Once the write under way has landed, where its latch pulse would follow.
    EXPECT_TRUE(WaitUntil([&] { return !OthersAfterFirstWriteBy(Log(), guardian).empty(); }));
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The write under way lands and the tool ends at once; the guardian, which outlives it,
  // writes its sequence again.
  EXPECT_TRUE(WaitUntil([&] { return WritesBy(Log(), guardian) == 2 * kGuardianWrites; }));
  if (kill_after) {
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 1));
  } else {
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string console = Console();
    EXPECT_NE(console.find(MadeSafeLine()), std::string::npos) << console;
    EXPECT_EQ(console.find("Napaka"), std::string::npos) << console;
  }
  std::vector<emu::LogEntry> log = Log();
  // The tool's write under way when it stopped lands after the guardian's sequence, and
  // nothing of the tool's follows it; the guardian then writes its sequence once more, so
  // the port is left as the sequence leaves it (the data register at RESET 1's command,
  // not the voltage's).
  std::vector<emu::LogEntry> after = OthersAfterFirstWriteBy(log, guardian);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].request, PPWDATA);
  EXPECT_EQ(after[0].value, 6);
  EXPECT_EQ(WritesBy(log, guardian), 2 * kGuardianWrites);
  auto landed = std::find_if(log.rbegin(), log.rend(), [&](const emu::LogEntry& e) {
    return IsWrite(e.request) && e.tid != guardian;
  });
  EXPECT_EQ(WritesBy(std::vector<emu::LogEntry>(log.rbegin(), landed), guardian), kGuardianWrites);
  auto data = std::find_if(log.rbegin(), log.rend(),
                           [](const emu::LogEntry& e) { return e.request == PPWDATA; });
  ASSERT_NE(data, log.rend());
  EXPECT_EQ(data->tid, guardian);
  EXPECT_EQ(data->value, 0x0F);
  EXPECT_EQ(Live().voltage_off_at_ns.load(), 0u) << "the voltage went on";
  EXPECT_TRUE(Safe());
}

INSTANTIATE_TEST_SUITE_P(ThenKilledOrNot, GapStopTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& row) {
                           return std::string(row.param ? "killed" : "continued");
                         });

TEST_F(PpdevEmuTest, KilledGuardianEndsTheRunSafelyAtOnce) {
  pid_t pid = ChipputMidPulse();
  ASSERT_GT(pid, 0);
  pid_t guardian = GuardianOf(pid);
  ASSERT_GT(guardian, 0);
  // Out of reach of a kill by the tool's name.
  std::vector<uint8_t> comm = ReadFileBytes("/proc/" + std::to_string(guardian) + "/comm");
  EXPECT_EQ(std::string(comm.begin(), comm.end()), "lptburn-guard\n");
  kill(guardian, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(Console().find("chipput: guardian: the guardian process ended (killed by SIGKILL); "
                           "chipput stopped the run with the programmer made safe; the chip "
                           "may be partly programmed\nchipput: stopped at 0x"),
            std::string::npos)
      << Console();
  // Last, where it stopped and how to finish.
  EXPECT_TRUE(Console().ends_with(" 27256\n")) << Console();
  EXPECT_NE(Console().find("; finish with chipput --skip-matching "), std::string::npos);
  // The tool made it safe itself, at once: far fewer than the 4096 bytes' pulses.
  EXPECT_TRUE(Safe());
  EXPECT_EQ(WritesBy(Log(), guardian), 0u);
  EXPECT_LT(Live().pulse_count.load(), 2000u);
}

uint64_t NowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Sends `signal` at `at_ns` on the monotonic clock the emulator stamps its lines with;
// returns when it went.
uint64_t SignalAt(pid_t pid, int signal, uint64_t at_ns) {
  struct timespec at = {static_cast<time_t>(at_ns / 1000000000ull),
                        static_cast<long>(at_ns % 1000000000ull)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
  uint64_t sent = NowNs();
  kill(pid, signal);
  return sent;
}

// The time each thread of `pid` has run so far (schedstat's first field, in ns); none where
// the kernel keeps no such count.
std::map<pid_t, uint64_t> RunTimes(pid_t pid) {
  std::map<pid_t, uint64_t> times;
  std::string task = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(task.c_str());
  if (dir == nullptr) return times;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::vector<uint8_t> text = ReadFileBytes(task + "/" + entry->d_name + "/schedstat");
    if (text.empty()) continue;
    times[static_cast<pid_t>(atoi(entry->d_name))] =
        strtoull(std::string(text.begin(), text.end()).c_str(), nullptr, 10);
  }
  closedir(dir);
  return times;
}

// Stops of half the limit with a moment of running between them, as a debugger or a
// job-control script might make: each on its own is short, and the run must stand, in the
// voltage's settle second (where the tool only waits) as in the pulses.
struct ShortStopsCase : NamedRow {
  bool in_settle_second;
  int stop_ms;
};

class ShortStopsTest : public PpdevEmuTest, public ::testing::WithParamInterface<ShortStopsCase> {};

TEST_P(ShortStopsTest, ARowOfShortStopsIsNotOneLongStop) {
  const ShortStopsCase& c = GetParam();
  std::vector<uint8_t> image = FixtureBytes(64);
  WriteFileBytes(dir_.File("image.bin"), image);
  pid_t pid = Spawn("chipput", {dir_.File("image.bin"), "27256"}, Env("27256"));
  ASSERT_TRUE(WaitUntil(
      [&] {
        return c.in_settle_second ? Live().voltage_on_since_ns.load() != 0
                                  : Live().programming.load() != 0 && Live().pulse_count.load() > 5;
      },
      10000));
  pid_t guardian = GuardianOf(pid);
  ASSERT_GT(guardian, 0);
  // As this test made them: a late wake-up of its own makes a stop longer than asked.
  std::string stops;
  for (int i = 0; i < 10; ++i) {
    uint64_t stopped = NowNs();
    kill(pid, SIGSTOP);
    std::this_thread::sleep_for(milliseconds(c.stop_ms));
    std::map<pid_t, uint64_t> before = RunTimes(pid);
    uint64_t continued = NowNs();
    kill(pid, SIGCONT);
    stops += std::to_string((continued - stopped) / 100000) + " ";
    // Running between the stops, not only continued: on a busy machine a continued thread
    // may wait for a core, and a tool that never ran between two stops made one long one.
    EXPECT_TRUE(WaitUntil([&] {
      std::map<pid_t, uint64_t> now = RunTimes(pid);
      return std::all_of(before.begin(), before.end(), [&](const auto& thread) {
        auto ran = now.find(thread.first);
        return ran == now.end() || ran->second > thread.second;
      });
    }));
    std::this_thread::sleep_for(milliseconds(2));
  }
  // All ten inside the second: the engine had not started yet.
  if (c.in_settle_second) {
    EXPECT_EQ(Live().pulse_count.load(), 0u);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << Console() << "stops (0.1 ms): " << stops;
  EXPECT_EQ(WritesBy(Log(), guardian), 0u);
  std::vector<uint8_t> burnt = ReadFileBytes(chip());
  ASSERT_GE(burnt.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), burnt.begin()));
}

INSTANTIATE_TEST_SUITE_P(Phases, ShortStopsTest,
                         ::testing::Values(ShortStopsCase{"pulses_50ms", false, 50},
                                           ShortStopsCase{"settle_second_50ms", true, 50}),
                         RowName());

// The promise of every end: the voltage off this soon after it, seen from the port.
constexpr uint64_t kOffLimitNs = 100000000;
constexpr uint64_t kIntoTheSecondNs = 50000000;

// The second the voltage settles in, the tool only waits: a break or an ending signal in it
// ends that wait at once, not when the second is over.
struct SettleSignalCase : NamedRow {
  int signal;
  int exit_code;  // as WaitExitCode gives it
};

class SettleSignalTest : public PpdevEmuTest,
                         public ::testing::WithParamInterface<SettleSignalCase> {};

TEST_P(SettleSignalTest, VoltageGoesOffWithinTheLimit) {
  const SettleSignalCase& c = GetParam();
  WriteFileBytes(dir_.File("image.bin"), FixtureBytes(64));
  pid_t pid = Spawn("chipput", {dir_.File("image.bin"), "27256"}, Env("27256"));
  ASSERT_TRUE(WaitUntil([&] { return Live().voltage_on_since_ns.load() != 0; }, 10000));
  uint64_t sent = SignalAt(pid, c.signal, Live().voltage_on_since_ns.load() + kIntoTheSecondNs);
  EXPECT_EQ(WaitExitCode(pid), c.exit_code) << Console();
  EXPECT_TRUE(Safe());
  uint64_t off = Live().voltage_off_at_ns.load();
  ASSERT_GT(off, sent);
  EXPECT_LT(off - sent, kOffLimitNs) << (off - sent) / 1000000 << " ms";
  EXPECT_EQ(Live().pulse_count.load(), 0u);  // ended inside the second
  std::vector<uint8_t> burnt = ReadFileBytes(chip());
  EXPECT_TRUE(std::all_of(burnt.begin(), burnt.end(), [](uint8_t b) { return b == 0xFF; }));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SettleSignalTest,
    ::testing::Values(SettleSignalCase{"break_SIGINT", SIGINT, 255},
                      SettleSignalCase{"break_SIGTERM", SIGTERM, 255},
                      SettleSignalCase{"ending_SIGQUIT", SIGQUIT, 128 + SIGQUIT},
                      SettleSignalCase{"ending_SIGUSR1", SIGUSR1, 128 + SIGUSR1}),
    RowName());

// chipchk's pin test switches the voltage on in one of its steps, on the real port with
// the guardian watching: a break in that step ends it at once.
TEST_F(PpdevEmuTest, APinTestBrokenWithTheVoltageOnSwitchesItOffWithinTheLimit) {
  pid_t pid = Spawn("chipchk", {"--pin-test=1", "27256"}, Env("27256"));
  ASSERT_TRUE(WaitUntil([&] { return Live().voltage_on_since_ns.load() != 0; }, 20000));
  uint64_t sent = SignalAt(pid, SIGTERM, Live().voltage_on_since_ns.load() + kIntoTheSecondNs);
  EXPECT_EQ(WaitExitCode(pid), 255) << Console();
  EXPECT_TRUE(Safe());
  uint64_t off = Live().voltage_off_at_ns.load();
  ASSERT_GT(off, sent);
  EXPECT_LT(off - sent, kOffLimitNs) << (off - sent) / 1000000 << " ms";
}

// The guardian killed or stopped in the settle second: the tool notices (a death at once,
// a guardian that stands still after the limit) and switches the voltage off itself, so a
// kill of the tool soon after finds nothing left on.
struct GuardianLapseCase : NamedRow {
  int signal;
  bool tool_too;      // the tool killed half the limit after the guardian's signal
  uint64_t limit_ns;  // from the guardian's signal to the voltage off
  const char* line;   // the tool's last line, left alone
};

class GuardianLapseTest : public PpdevEmuTest,
                          public ::testing::WithParamInterface<GuardianLapseCase> {};

TEST_P(GuardianLapseTest, ToolSwitchesTheVoltageOffItself) {
  const GuardianLapseCase& c = GetParam();
  WriteFileBytes(dir_.File("image.bin"), FixtureBytes(64));
  pid_t pid = Spawn("chipput", {dir_.File("image.bin"), "27256"}, Env("27256"));
  ASSERT_TRUE(WaitUntil([&] { return Live().voltage_on_since_ns.load() != 0; }, 10000));
  pid_t guardian = GuardianOf(pid);
  ASSERT_GT(guardian, 0);
  uint64_t sent =
      SignalAt(guardian, c.signal, Live().voltage_on_since_ns.load() + kIntoTheSecondNs);
  if (c.tool_too) SignalAt(pid, SIGKILL, sent + kOffLimitNs / 2);
  int code = WaitExitCode(pid);
  if (c.signal == SIGSTOP) kill(guardian, SIGCONT);  // to see the tool gone, and end
  ASSERT_TRUE(WaitUntil([&] { return Safe(); }, 1000)) << "the voltage stays on";
  uint64_t off = Live().voltage_off_at_ns.load();
  ASSERT_GT(off, sent);
  EXPECT_LT(off - sent, c.limit_ns) << (off - sent) / 1000000 << " ms";
  EXPECT_EQ(Live().pulse_count.load(), 0u);
  EXPECT_EQ(WritesBy(Log(), guardian), 0u);
  if (c.tool_too) {
    // Killed, or ended by then.
    EXPECT_TRUE(code == 128 + SIGKILL || code == 1) << code;
  } else {
    EXPECT_EQ(code, 1);
    EXPECT_NE(Console().find(std::string("chipput: guardian: ") + c.line +
                             "; chipput stopped the run with the programmer made safe; the chip "
                             "may be partly programmed\n"),
              std::string::npos)
        << Console();
  }
}

INSTANTIATE_TEST_SUITE_P(
    KilledOrStopped, GuardianLapseTest,
    ::testing::Values(GuardianLapseCase{"killed", SIGKILL, false, kOffLimitNs,
                                        "the guardian process ended (killed by SIGKILL)"},
                      GuardianLapseCase{"killed_then_the_tool", SIGKILL, true, kOffLimitNs, ""},
                      // Noticed once it stood still for the limit, then within the limit again.
                      GuardianLapseCase{
                          "stopped", SIGSTOP, false, 2 * kOffLimitNs,
                          "the guardian process stood still for 100 ms (stopped or held)"}),
    RowName());

// Holds one thread of another process as a debugger would: PTRACE_SEIZE and
// PTRACE_INTERRUPT stop that thread alone, the rest of its process runs on.
class HeldThread {
 public:
  explicit HeldThread(pid_t tid) : tid_(tid) {
    int status = 0;
    held_ = ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) == 0 &&
            ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0 &&
            waitpid(tid, &status, __WALL) == tid;
  }
  ~HeldThread() { Release(); }
  HeldThread(const HeldThread&) = delete;
  HeldThread& operator=(const HeldThread&) = delete;
  bool held() const { return held_; }
  // A thread that ended while held (its process exited) is the tracer's to reap, and its
  // process is not reported ended until it is.
  void Release() {
    if (held_ && ptrace(PTRACE_DETACH, tid_, nullptr, nullptr) != 0) {
      waitpid(tid_, nullptr, __WALL);
    }
    held_ = false;
  }

 private:
  pid_t tid_;
  bool held_ = false;
};

// The thread that starts each pulse (CE_N 0 with the voltage on): the tick thread.
pid_t TickThreadOf(const std::vector<emu::LogEntry>& log) {
  auto start = std::find_if(log.begin(), log.end(), [](const emu::LogEntry& e) {
    return e.request == PPWDATA && e.value == 0x0A;
  });
  return start == log.end() ? 0 : start->tid;
}

// At the prompt, ready for the key: standard input a pipe the test writes the key into.
struct AtThePrompt {
  pid_t pid = 0;
  pid_t guardian = 0;
  int key = -1;
};

// A helper stopped or held before the voltage goes on could cover nothing, or end no pulse:
// the voltage stays off, and the line names which.
enum class Still { kGuardian, kTickThread };

class StillAtThePromptTest : public PpdevEmuTest, public ::testing::WithParamInterface<Still> {
 protected:
  AtThePrompt Prompt() {
    WriteFileBytes(dir_.File("image.bin"), FixtureBytes(64));
    int in[2];
    EXPECT_EQ(pipe(in), 0);
    Io io;
    io.in = in[0];
    AtThePrompt at;
    at.pid = Spawn("chipput", {dir_.File("image.bin"), "27256"}, Env("27256"), io);
    close(in[0]);
    at.key = in[1];
    EXPECT_TRUE(WaitUntil([&] { return Console().find("[space]") != std::string::npos; }, 10000));
    at.guardian = GuardianOf(at.pid);
    EXPECT_GT(at.guardian, 0);
    return at;
  }
  bool NeverOn() {
    return Live().voltage_off_at_ns.load() == 0 && Live().voltage_on_since_ns.load() == 0 &&
           Live().pulse_count.load() == 0 && Safe();
  }
};

TEST_P(StillAtThePromptTest, KeepsTheVoltageOff) {
  AtThePrompt at = Prompt();
  ASSERT_GT(at.guardian, 0);
  std::unique_ptr<HeldThread> held;
  std::string what = "the guardian process";
  if (GetParam() == Still::kGuardian) {
    kill(at.guardian, SIGSTOP);
    ASSERT_TRUE(WaitUntil([&] { return StateOf(at.guardian) == 'T'; }));
  } else {
    pid_t tick = ThreadNamed(at.pid, "lptburn-tick");
    ASSERT_GT(tick, 0);
    held = std::make_unique<HeldThread>(tick);
    ASSERT_TRUE(held->held()) << "ptrace: " << strerror(errno);
    what = "the tick thread";
  }
  ASSERT_EQ(write(at.key, " ", 1), 1);
  std::string line = "chipput: guardian: " + what +
                     " does not move (its heartbeat stood still for 50 ms: stopped or held); the "
                     "programming voltage stays off\n";
  // The held tick thread does not hold up the end.
  EXPECT_TRUE(WaitUntil([&] { return StateOf(at.pid) == 'Z'; })) << Console();
  if (held) held->Release();
  int code = WaitExitCode(at.pid);
  kill(at.guardian, SIGCONT);  // to see the tool gone, and end
  close(at.key);
  EXPECT_EQ(code, 71) << Console();
  EXPECT_TRUE(Console().ends_with(line)) << Console();
  EXPECT_TRUE(NeverOn()) << "the voltage went on";
}

INSTANTIATE_TEST_SUITE_P(Helpers, StillAtThePromptTest,
                         ::testing::Values(Still::kGuardian, Still::kTickThread),
                         [](const ::testing::TestParamInfo<Still>& row) {
                           return std::string(row.param == Still::kGuardian ? "guardian_stopped"
                                                                            : "tick_thread_held");
                         });

// A signal while arming waits for the heartbeats (the guardian stopped for less than the
// wait) ends the run before the voltage comes on, at whatever moment of the wait it comes.
TEST_F(StillAtThePromptTest, SignalWhileArmingEndsTheRunBeforeTheVoltage) {
  struct Row {
    int signal;
    int code;  // as WaitExitCode gives it
  } rows[] = {{SIGTERM, 255}, {SIGINT, 255}, {SIGHUP, 255}, {SIGUSR1, 128 + SIGUSR1}};
  constexpr int kStopMs = 40;  // inside arming's 50 ms wait
  // Moments of their own each run; the trace names the one of a failure.
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> moment_us(0, (kStopMs - 5) * 1000);
  for (const Row& row : rows) {
    int at_us = moment_us(random);
    SCOPED_TRACE(std::string(sigabbrev_np(row.signal)) + " " + std::to_string(at_us) + " us");
    if (live_ != nullptr) munmap(const_cast<emu::LiveState*>(live_), sizeof(emu::LiveState));
    live_ = nullptr;
    std::remove(state().c_str());
    AtThePrompt at = Prompt();
    ASSERT_GT(at.guardian, 0);
    kill(at.guardian, SIGSTOP);
    ASSERT_TRUE(WaitUntil([&] { return StateOf(at.guardian) == 'T'; }));
    uint64_t key = NowNs();
    ASSERT_EQ(write(at.key, " ", 1), 1);
    SignalAt(at.pid, row.signal, key + static_cast<uint64_t>(at_us) * 1000);
    SignalAt(at.guardian, SIGCONT, key + uint64_t{kStopMs} * 1000000);
    EXPECT_EQ(WaitExitCode(at.pid), row.code) << Console();
    close(at.key);
    EXPECT_TRUE(NeverOn()) << "the voltage went on";
  }
}

// The tool and its guardian stopped together mid-pulse (a suspend, a paused container):
// nothing could end the pulse meanwhile, and once both go on, neither blames the other for
// the time it was not looking. The run goes on and verifies, but a pulse that long is no
// algorithm's: exit 1, the pulse and the verify's result named, the chip suspect in the log.
TEST_F(PpdevEmuTest, ToolAndGuardianHeldTogetherMakeASuspectChip) {
  std::vector<uint8_t> image = FixtureBytes(256);
  WriteFileBytes(dir_.File("image.bin"), image);
  std::string log = dir_.File("log.json");
  pid_t pid = Spawn("chipput", {"--log=" + log, dir_.File("image.bin"), "27256"}, Env("27256"));
  ASSERT_TRUE(WaitUntil([&] { return Live().pulse_count.load() > 20; }, 10000)) << Console();
  pid_t guardian = GuardianOf(pid);
  ASSERT_GT(guardian, 0);
  // Stopped where a pulse is on: between two, the stop would hold no pulse.
  bool mid_pulse = false;
  for (int tries = 0; tries < 50 && !mid_pulse; ++tries) {
    kill(guardian, SIGSTOP);
    kill(pid, SIGSTOP);
    ASSERT_TRUE(WaitUntil([&] { return StateOf(pid) == 'T' && StateOf(guardian) == 'T'; }));
    mid_pulse = Live().programming.load() != 0;
    if (!mid_pulse) {
      kill(pid, SIGCONT);
      kill(guardian, SIGCONT);
      std::this_thread::sleep_for(milliseconds(1));
    }
  }
  ASSERT_TRUE(mid_pulse);
  std::this_thread::sleep_for(milliseconds(400));
  kill(pid, SIGCONT);
  kill(guardian, SIGCONT);
  EXPECT_EQ(WaitExitCode(pid), 1) << Console();
  std::string console = Console();
  EXPECT_NE(console.find("Verifikacija"), std::string::npos) << console;
  size_t line = console.find("chipput: pulse: the program pulse of 0x");
  ASSERT_NE(line, std::string::npos) << console;
  EXPECT_NE(console.find(" ms, longer than any of these chips' algorithms allows (the tool and "
                         "its guardian were held together, or the machine was suspended); the "
                         "verify found every byte as the image has it, but the chip is suspect: "
                         "erase it and program it again\n",
                         line),
            std::string::npos)
      << console;
  EXPECT_EQ(console.find("the result stands"), std::string::npos) << console;
  // Neither blamed the other for the time both were held.
  EXPECT_EQ(console.find("guardian:"), std::string::npos) << console;
  EXPECT_EQ(WritesBy(Log(), guardian), 0u);
  std::vector<uint8_t> record = ReadFileBytes(log);
  EXPECT_NE(std::string(record.begin(), record.end())
                .find("\"result\":\"failed\",\"failure\":\"suspect\""),
            std::string::npos)
      << std::string(record.begin(), record.end());
  EXPECT_TRUE(Safe());
  std::vector<uint8_t> burnt = ReadFileBytes(chip());
  ASSERT_GE(burnt.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), burnt.begin()));
}

// A cgroup of its own for one process, frozen as `docker pause` freezes a container:
// cgroup v1's freezer or v2's cgroup.freeze, whichever the machine has.
class FrozenGroup {
 public:
  explicit FrozenGroup(pid_t pid) {
    struct Kind {
      const char* root;
      const char* file;
      const char* frozen;
      const char* thawed;
    };
    static const Kind kKinds[] = {{"/sys/fs/cgroup/freezer", "freezer.state", "FROZEN", "THAWED"},
                                  {"/sys/fs/cgroup/unified", "cgroup.freeze", "1", "0"},
                                  {"/sys/fs/cgroup", "cgroup.freeze", "1", "0"}};
    for (const Kind& k : kKinds) {
      std::string dir = std::string(k.root) + "/lptburn-test-" + std::to_string(getpid()) + "-" +
                        std::to_string(pid);
      if (mkdir(dir.c_str(), 0755) != 0) continue;
      if (access((dir + "/" + k.file).c_str(), W_OK) == 0 &&
          Put(dir + "/cgroup.procs", std::to_string(pid))) {
        dir_ = dir;
        file_ = dir + "/" + k.file;
        frozen_ = k.frozen;
        thawed_ = k.thawed;
        return;
      }
      rmdir(dir.c_str());
    }
  }
  // Once the process has gone: an empty group can go.
  ~FrozenGroup() {
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  FrozenGroup(const FrozenGroup&) = delete;
  FrozenGroup& operator=(const FrozenGroup&) = delete;
  bool made() const { return !dir_.empty(); }
  bool Freeze(bool freeze) { return Put(file_, freeze ? frozen_ : thawed_); }

 private:
  static bool Put(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool put = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return put;
  }
  std::string dir_, file_, frozen_, thawed_;
};

// The tool no longer moving without being stopped: only its tick thread or only its main
// flow held by a tracer, or the whole tool frozen by its cgroup (the guardian left outside).
// The guardian acts on the heartbeat that stood still; once the tool moves again its run
// ends with one line, which names what stood still.
enum class Hold { kTickThread, kMainFlow, kFrozenCgroup };

struct HoldCase {
  const char* name;
  Hold hold;
  const char* what;  // as the line names it
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class NotMovingTest : public PpdevEmuTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(NotMovingTest, GuardianActsAndTheRunEnds) {
  Hold hold = GetParam().hold;
  pid_t pid = ChipputMidPulse();
  ASSERT_GT(pid, 0);
  pid_t guardian = GuardianOf(pid);
  ASSERT_GT(guardian, 0);
  std::unique_ptr<HeldThread> held;
  std::unique_ptr<FrozenGroup> group;
  if (hold == Hold::kTickThread || hold == Hold::kMainFlow) {
    pid_t thread = hold == Hold::kMainFlow ? pid : TickThreadOf(Log());
    ASSERT_GT(thread, 0);
    if (hold == Hold::kTickThread) {
      ASSERT_NE(thread, pid);
    }
    held = std::make_unique<HeldThread>(thread);
    ASSERT_TRUE(held->held()) << "ptrace: " << strerror(errno);
  } else {
    group = std::make_unique<FrozenGroup>(pid);
    if (!group->made() || !group->Freeze(true)) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      GTEST_SKIP() << "no cgroup freezer this test may use here (v1 freezer or v2 "
                      "cgroup.freeze, as root)";
    }
  }
  EXPECT_TRUE(WaitUntil([&] { return Safe() && WritesBy(Log(), guardian) > 0; }));
  if (held) held->Release();
  if (group) group->Freeze(false);
  EXPECT_EQ(WaitExitCode(pid), 1) << Console();
  EXPECT_NE(Console().find(MadeSafeLine(GetParam().what)), std::string::npos) << Console();
  EXPECT_TRUE(Safe());
  EXPECT_LT(Live().pulse_count.load(), 2000u);
}

INSTANTIATE_TEST_SUITE_P(
    Holds, NotMovingTest,
    ::testing::Values(HoldCase{"tick_thread_held", Hold::kTickThread, "the tick thread of chipput"},
                      HoldCase{"main_flow_held", Hold::kMainFlow, "the main flow of chipput"},
                      HoldCase{"frozen_cgroup", Hold::kFrozenCgroup, "chipput"}),
    [](const ::testing::TestParamInfo<HoldCase>& row) { return std::string(row.param.name); });

// A helper that cannot start: one line, the programmer in its waiting state, the voltage
// never on, no prompt.
struct HelperCase : NamedRow {
  const char* tool;
  const char* faults;
  bool trace;
  bool ticks;  // the tick thread started
  const char* line;
};

class MissingHelperTest : public PpdevEmuTest, public ::testing::WithParamInterface<HelperCase> {};

TEST_P(MissingHelperTest, EndsBeforeThePromptWithTheVoltageOff) {
  const HelperCase& c = GetParam();
  WriteFileBytes(dir_.File("image.bin"), FixtureBytes(64));
  faults_ = c.faults;
  std::string tool = c.tool;
  std::vector<std::string> args = {"27256"};
  if (tool == "chipput") args.insert(args.begin(), dir_.File("image.bin"));
  ToolRun run = Run(tool, args, "27256");
  if (c.trace) run.env["LPTBURN_TRACE"] = dir_.File("trace");
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 71) << r.err;
  EXPECT_NE(r.err.find(tool + ": cannot start " + c.line + "; the programming voltage stays off\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Vstavi EPROM"), std::string::npos) << r.err;
  // Without a tick thread no priority was asked for, so none was refused.
  if (!c.ticks) {
    EXPECT_EQ(r.err.find("real-time priority"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Live().voltage_off_at_ns.load(), 0u) << "the voltage went on";
  // Put in its waiting state (the voltage's off command latched among it), and left so.
  std::vector<emu::LogEntry> log = Log();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const emu::LogEntry& e) {
    return e.request == PPWDATA && e.value == 0x07;
  }));
  EXPECT_TRUE(Safe());
  EXPECT_EQ(Live().claimed.load(), 0u);
  EXPECT_EQ(Live().pulse_count.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, MissingHelperTest,
    ::testing::Values(HelperCase{"guardian", "chipput", "nofork", false, true,
                                 "the guardian process: Resource temporarily unavailable"},
                      HelperCase{"tick_thread", "chipput", "nothread=1", false, false,
                                 "the tick thread: Resource temporarily unavailable"},
                      HelperCase{"trace_writer", "chipput", "nothread=1", true, true,
                                 "the trace writer thread: Resource temporarily unavailable"},
                      HelperCase{"read_tool_guardian", "chipchk", "nofork", false, true,
                                 "the guardian process: Resource temporarily unavailable"}),
    RowName());

}  // namespace
