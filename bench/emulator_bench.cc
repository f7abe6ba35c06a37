// The real port path timed end to end: chipput of 2048 bytes on the real clock over the
// ppdev emulator, idle and with every core busy, with real-time priority and without
// (the emulator refusing it). Against the tick schedule (5 ticks a byte when each byte
// verifies at its first window): the run's programming time, the p99 deviation of the
// engine's tick intervals, and the longest program pulse (4 ticks planned). Also how soon
// the guardian switches the voltage off after SIGKILL and SIGSTOP.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/ppdev_emu/emu_state.h"
#include "tests/support/busy_cores.h"
#include "tests/support/launch.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"

namespace {

constexpr double kTickUs = 1e6 * 595 / 1193182.0;
constexpr uint32_t kBytes = 2048;
constexpr double kTicksPerByte = 5;

std::map<std::string, std::string> EmuEnv(const TempDir& dir, bool realtime) {
  WriteFileBytes(dir.File("parport0"), {});
  std::map<std::string, std::string> env =
      PpdevEmuEnv(dir.File("parport0"), "27256:" + dir.File("chip.bin"), dir.File("state"));
  env["LPTBURN_TRACE"] = dir.File("trace");
  if (!realtime) env["LPTBURN_EMU_FAULTS"] = "nort";
  return env;
}

void Chipput2048(benchmark::State& state) {
  bool busy = state.range(0) != 0;
  bool realtime = state.range(1) != 0;
  double ratio = 0, p99 = 0, longest = 0;
  for (auto _ : state) {
    TempDir dir;
    WriteFileBytes(dir.File("image.bin"), FixtureBytes(kBytes));
    ToolRun run{"chipput", {dir.File("image.bin"), "27256"}, EmuEnv(dir, realtime), std::nullopt};
    int code;
    {
      BusyCores load(busy);
      code = RunTool(run).exit_code;
    }
    if (code != 0) state.SkipWithError("chipput failed");
    std::vector<TraceEntry> trace = ReadTrace(dir.File("trace"));
    // Programming: from the engine's rate to the standard one.
    double start = -1, end = -1;
    std::vector<double> eoi;
    unsigned data = 0;
    unsigned ce = 1;
    double ce_fall = 0;
    std::vector<double> pulses;
    int timer_bytes = 0;
    for (const TraceEntry& e : trace) {
      if (!e.out) continue;
      if (e.port == 0x40 && ++timer_bytes == 2) start = e.us;
      if (e.port == 0x40 && timer_bytes == 4) end = e.us;
      if (e.port == 0x20 && start >= 0 && end < 0) eoi.push_back(e.us);
      if (e.port == 0x378) data = e.value;
      bool programming = start >= 0 && end < 0;
      if (programming && e.port == 0x37A && e.value == 0x03 && (data >> 1) == 5) {
        if (ce == 1 && (data & 1) == 0) ce_fall = e.us;
        // A pulse is CE_N low in the tick routine; the main flow's own checks are short.
        if (ce == 0 && (data & 1) == 1 && e.us - ce_fall > kTickUs)
          pulses.push_back(e.us - ce_fall);
        ce = data & 1;
      }
    }
    ratio = (end - start) / (kBytes * kTicksPerByte * kTickUs);
    std::vector<double> deviation;
    for (size_t i = 1; i < eoi.size(); ++i) {
      double d = eoi[i] - eoi[i - 1];
      deviation.push_back(d > kTickUs ? d - kTickUs : kTickUs - d);
    }
    std::sort(deviation.begin(), deviation.end());
    p99 = deviation.empty() ? 0 : deviation[deviation.size() * 99 / 100];
    longest = pulses.empty() ? 0 : *std::max_element(pulses.begin(), pulses.end());
  }
  state.counters["run_over_schedule"] = ratio;
  state.counters["tick_p99_dev_us"] = p99;
  state.counters["longest_pulse_us"] = longest;
  state.counters["planned_pulse_us"] = 4 * kTickUs;
}
BENCHMARK(Chipput2048)
    ->ArgNames({"busy", "rt"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

uint64_t NowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// From the signal to the voltage off, as the emulated port saw it.
void GuardianLatency(benchmark::State& state) {
  int signal = static_cast<int>(state.range(0));
  std::vector<double> ms;
  for (auto _ : state) {
    TempDir dir;
    WriteFileBytes(dir.File("image.bin"), FixtureBytes(4096));
    std::map<std::string, std::string> env = EmuEnv(dir, true);
    env.erase("LPTBURN_TRACE");
    pid_t pid = Start({ToolPath("chipput"), {"chipput", dir.File("image.bin"), "27256"}, env});
    struct stat st;
    while (stat(dir.File("state").c_str(), &st) != 0 ||
           st.st_size < static_cast<off_t>(sizeof(emu::LiveState))) {
      usleep(1000);
    }
    int fd = open(dir.File("state").c_str(), O_RDONLY);
    void* p = mmap(nullptr, sizeof(emu::LiveState), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    const auto* live = static_cast<const emu::LiveState*>(p);
    while (live->programming.load() == 0 || live->pulse_count.load() < 20) usleep(100);
    uint64_t sent = NowNs();
    kill(pid, signal);
    while (live->lines[emu::kVppN].load() == 0) usleep(100);
    ms.push_back(static_cast<double>(live->voltage_off_at_ns.load() - sent) / 1e6);
    if (signal == SIGSTOP) kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    munmap(p, sizeof(emu::LiveState));
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["max_ms"] = ms.back();
}
BENCHMARK(GuardianLatency)
    ->ArgName("signal")
    ->Arg(SIGKILL)
    ->Arg(SIGSTOP)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
