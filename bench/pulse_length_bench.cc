// Program pulse lengths on the real clock. chipput programs a whole 27256 on the simulator
// with a trace, its tick thread held to one core, and each pulse's length is read from the
// trace: CE_N latched low to CE_N latched high, against the 4 ticks a verify window asks
// for. Beside it, on the same core and at the same scheduling, a bare thread that sleeps
// to the engine's deadlines for as long and does nothing else: the machine's floor. Then
// chipput once more without a trace, as a user runs it, for its CPU alone. Four ways to
// run: root with the kernel's real-time priority, the same with every core kept busy, a
// plain user with RealtimeKit's, and one without any.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/programmer_lines.h"
#include "tests/support/busy_cores.h"
#include "tests/support/launch.h"
#include "tests/support/realtime_kit.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"

namespace {

// The engine's tick (reload 595 of the 1.193182 MHz timer) and the stretch a pulse may
// have beyond its ticks before it counts as long.
constexpr double kTickUs = 595.0 / 1.193182;
constexpr double kSlackUs = 100.0;
constexpr unsigned kLatchVppOn = 0x06, kLatchVppOff = 0x07;
constexpr unsigned kLatchOeLow = 0x08, kLatchOeHigh = 0x09;
constexpr unsigned kLatchCeLow = 0x0A, kLatchCeHigh = 0x0B;

uint64_t Ns(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void PinTo(pid_t tid, int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  sched_setaffinity(tid, sizeof set, &set);
}

struct Scheduling {
  int policy = SCHED_OTHER;
  int priority = 0;
};

struct Floor {
  double late_share = 0;  // ticks woken more than the slack late
  double latest_us = 0;   // the latest wake-up: what the machine itself holds a thread
  double cpu_share = 0;   // of one core, over the wall time
};

// A thread that sleeps to absolute deadlines one engine tick apart, for `seconds`, and notes
// how late it woke. As long as the tool ran: the machine holds a thread for milliseconds
// only now and then (with every core busy, about every 15 s), and a shorter floor could
// miss a hold that the tool's run met.
Floor BareLoop(int core, Scheduling sched, double seconds) {
  Floor floor;
  std::thread bare([&] {
    PinTo(0, core);
    struct sched_param param = {};
    param.sched_priority = sched.priority;
    sched_setscheduler(0, sched.policy, &param);
    size_t late = 0;
    uint64_t latest = 0;
    uint64_t period = static_cast<uint64_t>(kTickUs * 1000);
    auto ticks = static_cast<size_t>(seconds * 1e6 / kTickUs);
    uint64_t wall0 = Ns(CLOCK_MONOTONIC), cpu0 = Ns(CLOCK_THREAD_CPUTIME_ID);
    uint64_t deadline = wall0 + period;
    for (size_t i = 0; i < ticks; ++i) {
      struct timespec at = {static_cast<time_t>(deadline / 1000000000ull),
                            static_cast<long>(deadline % 1000000000ull)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
      uint64_t now = Ns(CLOCK_MONOTONIC);
      uint64_t behind = now > deadline ? now - deadline : 0;
      if (behind > static_cast<uint64_t>(kSlackUs * 1000)) ++late;
      latest = std::max(latest, behind);
      deadline += period;
    }
    uint64_t wall = Ns(CLOCK_MONOTONIC) - wall0, cpu = Ns(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    floor.late_share = ticks > 0 ? static_cast<double>(late) / static_cast<double>(ticks) : 0;
    floor.latest_us = static_cast<double>(latest) / 1000;
    floor.cpu_share = static_cast<double>(cpu) / static_cast<double>(wall);
  });
  bare.join();
  return floor;
}

struct Pulses {
  size_t count = 0;
  size_t long_ones = 0;
  double longest_excess_us = 0;
  // How far a pulse's length strays from its ticks as a rule: the median and the middle
  // eight in ten.
  double median_excess_us = 0;
  double p10_excess_us = 0;
  double p90_excess_us = 0;
};

// Each pulse from CE_N low to CE_N high while the voltage is on and OE_N high, against 4
// ticks for each verify window it held; CE_N low with OE_N low is the main flow's reading
// of the byte.
Pulses ReadPulses(const std::string& trace_path) {
  Pulses p;
  unsigned data = 0;
  bool vpp = false;
  bool oe_low = false;
  double start = -1;
  unsigned windows = 0;
  std::vector<double> excesses;
  for (const TraceEntry& e : ReadTrace(trace_path)) {
    if (!e.out) continue;
    if (e.port == 0x378) data = e.value;
    if (e.port != 0x37A || e.value != kControlLatch) continue;
    if (data == kLatchVppOn) vpp = true;
    if (data == kLatchVppOff) vpp = false;
    if (data == kLatchOeLow || data == kLatchOeHigh) oe_low = data == kLatchOeLow;
    if (!vpp) continue;
    if (data == kLatchCeLow && start < 0 && !oe_low) {
      start = e.us;
      windows = 0;
    } else if (data == kLatchOeLow && start >= 0) {
      ++windows;
    } else if (data == kLatchCeHigh && start >= 0) {
      double excess = e.us - start - 4.0 * kTickUs * windows;
      excesses.push_back(excess);
      ++p.count;
      if (excess > kSlackUs) ++p.long_ones;
      p.longest_excess_us = std::max(p.longest_excess_us, excess);
      start = -1;
    }
  }
  if (!excesses.empty()) {
    std::sort(excesses.begin(), excesses.end());
    auto at = [&](double share) {
      return excesses[static_cast<size_t>(share * static_cast<double>(excesses.size() - 1))];
    };
    p.median_excess_us = at(0.5);
    p.p10_excess_us = at(0.1);
    p.p90_excess_us = at(0.9);
  }
  return p;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The tool's tick thread, by the name it gives itself; 0 when it does not show in time.
pid_t TickThreadOf(pid_t pid) {
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (int tries = 0; tries < 500; ++tries) {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
      if (ReadText(task.path().string() + "/comm") == "lptburn-tick\n") {
        return static_cast<pid_t>(std::stoi(task.path().filename().string()));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// A thread's CPU time so far in ns (the scheduler's own count, the first field of
// schedstat); 0 once it has gone.
uint64_t ThreadCpuNs(pid_t pid, pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
  uint64_t ns = 0;
  in >> ns;
  return ns;
}

struct ToolFigures {
  Pulses pulses;
  double cpu_share = 0;  // of one core, over the wall time
  double wall_s = 0;
  // The tick thread's and the main flow's part of it, as last seen before the tool ended.
  double tick_cpu_share = 0;
  double main_cpu_share = 0;
  Scheduling tick;
  int exit_code = -1;
  std::string console;
};

// `traced`: with the trace the pulses are read from; without, the tool as a user runs it,
// for its CPU alone.
ToolFigures RunChipput(int uid, const std::map<std::string, std::string>& extra_env, int core,
                       bool traced) {
  ToolFigures f;
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  std::string work = dir.File("work");
  mkdir(work.c_str(), 0755);
  if (uid > 0 && chown(work.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(uid)) != 0) {
    return f;
  }
  // Another user may not reach the build tree: a copy where anyone can. A baseline build
  // stands in for this one where LPTBURN_BENCH_BASELINE_DIR names it.
  const char* baseline_dir = std::getenv("LPTBURN_BENCH_BASELINE_DIR");
  std::filesystem::copy_file(
      baseline_dir != nullptr ? std::string(baseline_dir) + "/chipput" : ToolPath("chipput"),
      dir.File("chipput"));
  chmod(dir.File("chipput").c_str(), 0755);
  WriteFileBytes(dir.File("image.bin"), FixtureBytes(32768));
  chmod(dir.File("image.bin").c_str(), 0644);
  Launch tool{dir.File("chipput"),
              {"chipput", "-q", dir.File("image.bin"), "27256"},
              SimEnv(Sim("27256", work + "/chip.bin"), traced ? work + "/trace" : "")};
  tool.env["LPTBURN_CLOCK"] = "real";
  for (const auto& [name, value] : extra_env) tool.env[name] = value;
  int console = open(dir.File("console").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  tool.err = console;
  tool.run_as_uid = uid;
  uint64_t wall0 = Ns(CLOCK_MONOTONIC);
  pid_t pid = Start(tool);
  close(console);
  pid_t tick = TickThreadOf(pid);
  // Its priority is settled once chipput has said who granted it, or that nobody did.
  for (int tries = 0; tries < 1000; ++tries) {
    if (ReadText(dir.File("console")).find("chipput: clock: ") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (tick != 0) {
    PinTo(tick, core);
    f.tick.policy = sched_getscheduler(tick) & ~SCHED_RESET_ON_FORK;
    struct sched_param param = {};
    sched_getparam(tick, &param);
    f.tick.priority = param.sched_priority;
  }
  int status = 0;
  struct rusage usage = {};
  // The threads' own counts, looked at while the tool runs: they go with it.
  uint64_t tick_ns = 0, main_ns = 0;
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    if (tick != 0) tick_ns = std::max(tick_ns, ThreadCpuNs(pid, tick));
    main_ns = std::max(main_ns, ThreadCpuNs(pid, pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  uint64_t wall = Ns(CLOCK_MONOTONIC) - wall0;
  f.wall_s = static_cast<double>(wall) / 1e9;
  f.tick_cpu_share = static_cast<double>(tick_ns) / static_cast<double>(wall);
  f.main_cpu_share = static_cast<double>(main_ns) / static_cast<double>(wall);
  double cpu_us = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  f.cpu_share = cpu_us * 1000 / static_cast<double>(wall);
  f.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  f.console = ReadText(dir.File("console"));
  if (traced) f.pulses = ReadPulses(work + "/trace");
  return f;
}

enum class Way { kRootIdle, kRootBusy, kUserWithRealtimeKit, kUserWithout };

void MeasurePulses(benchmark::State& state, Way way) {
  if (geteuid() != 0) {
    state.SkipWithError("needs root (the kernel's priority, and to become another user)");
    return;
  }
  int core = static_cast<int>(std::thread::hardware_concurrency()) - 1;
  std::string load = ReadText("/proc/loadavg");
  for (auto _ : state) {
    RealtimeKitBus kit;
    std::map<std::string, std::string> env;
    int uid = 0;
    if (way == Way::kUserWithRealtimeKit) {
      std::string why_not = kit.Start();
      if (!why_not.empty()) {
        state.SkipWithError(why_not.c_str());
        return;
      }
      env["DBUS_SYSTEM_BUS_ADDRESS"] = kit.Address();
    }
    if (way == Way::kUserWithRealtimeKit || way == Way::kUserWithout) uid = kRealtimeKitUser;
    std::unique_ptr<BusyCores> busy;
    if (way == Way::kRootBusy) busy = std::make_unique<BusyCores>(true, 19);
    ToolFigures tool = RunChipput(uid, env, core, true);
    Floor floor = BareLoop(core, tool.tick, tool.wall_s);
    ToolFigures untraced = RunChipput(uid, env, core, false);
    busy.reset();
    if (tool.exit_code != 0 || tool.pulses.count == 0 || untraced.exit_code != 0) {
      state.SkipWithError(
          ("chipput failed: " + (tool.exit_code != 0 ? tool.console : untraced.console)).c_str());
      return;
    }
    double long_share = static_cast<double>(tool.pulses.long_ones) / tool.pulses.count;
    state.counters["pulses"] = static_cast<double>(tool.pulses.count);
    state.counters["long_pct"] = 100 * long_share;
    state.counters["bare_late_pct"] = 100 * floor.late_share;
    state.counters["long_vs_bare"] = floor.late_share > 0 ? long_share / floor.late_share : 0;
    state.counters["longest_excess_us"] = tool.pulses.longest_excess_us;
    state.counters["bare_latest_us"] = floor.latest_us;
    state.counters["median_excess_us"] = tool.pulses.median_excess_us;
    state.counters["p10_excess_us"] = tool.pulses.p10_excess_us;
    state.counters["p90_excess_us"] = tool.pulses.p90_excess_us;
    state.counters["cpu_pct"] = 100 * tool.cpu_share;
    state.counters["bare_cpu_pct"] = 100 * floor.cpu_share;
    state.counters["cpu_vs_bare"] = floor.cpu_share > 0 ? tool.cpu_share / floor.cpu_share : 0;
    state.counters["tick_cpu_pct"] = 100 * tool.tick_cpu_share;
    state.counters["main_cpu_pct"] = 100 * tool.main_cpu_share;
    state.counters["untraced_cpu_pct"] = 100 * untraced.cpu_share;
    state.counters["untraced_vs_bare"] =
        floor.cpu_share > 0 ? untraced.cpu_share / floor.cpu_share : 0;
    state.counters["tick_policy"] = tool.tick.policy;
    state.counters["tick_priority"] = tool.tick.priority;
  }
  // The first three figures: the run queue over 1, 5 and 15 minutes.
  size_t end = 0;
  for (int i = 0; i < 3 && end != std::string::npos; ++i) end = load.find(' ', end + 1);
  state.SetLabel("load before " + load.substr(0, end));
}

void BM_PulseLengthRootIdle(benchmark::State& s) { MeasurePulses(s, Way::kRootIdle); }
void BM_PulseLengthRootBusy(benchmark::State& s) { MeasurePulses(s, Way::kRootBusy); }
void BM_PulseLengthUserRealtimeKit(benchmark::State& s) {
  MeasurePulses(s, Way::kUserWithRealtimeKit);
}
void BM_PulseLengthUserWithout(benchmark::State& s) { MeasurePulses(s, Way::kUserWithout); }
BENCHMARK(BM_PulseLengthRootIdle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PulseLengthRootBusy)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PulseLengthUserRealtimeKit)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PulseLengthUserWithout)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
