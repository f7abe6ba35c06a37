// Whole chipput runs: a 27256 program-and-verify on the virtual clock (wall time), and on
// the real clock the tool's CPU time per second of programming.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"
#include "write/pulse_engine.h"

namespace {

// The two one-second pauses of a run (voltage settling, after programming) cost no CPU
// and are left out of the programming time.
constexpr double kPausesSeconds = 2.0;

ToolRun Run(const TempDir& dir, const std::string& clock) {
  ToolRun run{"chipput", {dir.File("image.bin"), "27256"}, {}, std::nullopt};
  run.env = SimEnv(Sim("27256", dir.File("chip.bin")));
  run.env["LPTBURN_CLOCK"] = clock;
  return run;
}

std::vector<uint8_t> Image(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t a = 0; a < size; ++a) bytes[a] = static_cast<uint8_t>(0x21 + a % 0xB0);
  return bytes;
}

double ChildCpuSeconds() {
  struct rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// User time alone: the tool's own work, without the kernel's side of its system calls.
double ChildUserSeconds() {
  struct rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) / 1e6;
}

void BM_ChipputWhole27256Virtual(benchmark::State& state) {
  TempDir dir;
  WriteFileBytes(dir.File("image.bin"), Image(32768));
  ToolRun run = Run(dir, "virtual");
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(dir.File("chip.bin").c_str());  // a freshly erased chip each time
    state.ResumeTiming();
    if (RunTool(run).exit_code != 0) state.SkipWithError("chipput failed");
  }
}
BENCHMARK(BM_ChipputWhole27256Virtual)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The tool's CPU on the real clock, with the trace off (0) or on (1), and how the
// programming kept to its tick schedule: a byte that verifies at its first window takes
// five ticks (start, window, three of over-programming), so `schedule_ratio` is the
// programming time against 5 ticks a byte, 1.0 when no hand-off costs a tick.
struct RealClockFigures {
  double cpu = 0;
  double wall = 0;
};

RealClockFigures RunRealClock(const TempDir& dir, const ToolRun& run) {
  std::remove(dir.File("chip.bin").c_str());
  std::remove(dir.File("trace").c_str());
  double cpu_before = ChildCpuSeconds();
  auto start = std::chrono::steady_clock::now();
  RealClockFigures f;
  if (RunTool(run).exit_code != 0) return f;
  f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.cpu = ChildCpuSeconds() - cpu_before;
  return f;
}

void Report(benchmark::State& state, const char* prefix, const RealClockFigures& f) {
  auto bytes = static_cast<double>(state.iterations() * state.range(0));
  double programming = f.wall - kPausesSeconds * static_cast<double>(state.iterations());
  std::string p(prefix);
  state.counters[p + "cpu_percent_of_wall"] = 100.0 * f.cpu / f.wall;
  state.counters[p + "cpu_percent_of_programming"] = 100.0 * f.cpu / programming;
  state.counters[p + "schedule_ratio"] =
      programming / (bytes * 5 * 1e-9 * static_cast<double>(EngineTickNs()));
}

// The tool's CPU on the real clock, with the trace off (0) or on (1), and how the
// programming kept to its tick schedule: a byte that verifies at its first window takes
// five ticks (start, window, three of over-programming), so `schedule_ratio` is the
// programming time against 5 ticks a byte, 1.0 when no hand-off costs a tick. With
// LPTBURN_BENCH_BASELINE_DIR naming another build's folder, its chipput runs after each
// run of this one (counters with "baseline_").
void BM_ChipputRealClockCpu(benchmark::State& state) {
  TempDir dir;
  WriteFileBytes(dir.File("image.bin"), Image(static_cast<size_t>(state.range(0))));
  ToolRun run = Run(dir, "real");
  if (state.range(1) != 0) run.env["LPTBURN_TRACE"] = dir.File("trace");
  const char* baseline_dir = std::getenv("LPTBURN_BENCH_BASELINE_DIR");
  ToolRun baseline = run;
  if (baseline_dir != nullptr) baseline.binary = std::string(baseline_dir) + "/chipput";
  RealClockFigures ours, theirs;
  for (auto _ : state) {
    RealClockFigures f = RunRealClock(dir, run);
    if (f.wall == 0) state.SkipWithError("chipput failed");
    ours.cpu += f.cpu;
    ours.wall += f.wall;
    if (baseline_dir == nullptr) continue;
    f = RunRealClock(dir, baseline);
    if (f.wall == 0) state.SkipWithError("the baseline chipput failed");
    theirs.cpu += f.cpu;
    theirs.wall += f.wall;
  }
  Report(state, "", ours);
  if (baseline_dir != nullptr) Report(state, "baseline_", theirs);
}
BENCHMARK(BM_ChipputRealClockCpu)
    ->Args({2048, 0})
    ->Args({2048, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// --skip-matching against the plain run on the real clock, in the same process so both
// share the machine's load: an 8 KiB program of varied bytes padded with 0xFF to 32 KiB,
// onto an erased 27256. The plain run pulses all 32768 bytes, the skipping one reads the
// chip first and pulses the 8192 that differ.
void BM_ChipputSkipMatchingAgainstPlain(benchmark::State& state) {
  TempDir dir;
  std::vector<uint8_t> image = Image(8192);
  image.resize(32768, 0xFF);
  WriteFileBytes(dir.File("image.bin"), image);
  ToolRun plain = Run(dir, "real");
  ToolRun skipping = plain;
  skipping.args.insert(skipping.args.begin(), "--skip-matching");
  double plain_s = 0, skipping_s = 0;
  auto timed = [&](const ToolRun& run) {
    std::remove(dir.File("chip.bin").c_str());
    auto start = std::chrono::steady_clock::now();
    if (RunTool(run).exit_code != 0) state.SkipWithError("chipput failed");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (auto _ : state) {
    plain_s += timed(plain);
    skipping_s += timed(skipping);
  }
  double n = static_cast<double>(state.iterations());
  state.counters["plain_s"] = plain_s / n;
  state.counters["skip_matching_s"] = skipping_s / n;
  state.counters["ratio"] = skipping_s / plain_s;
}
BENCHMARK(BM_ChipputSkipMatchingAgainstPlain)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

// Cost of one simulated port access: the tool's CPU time for a whole 27256 on the virtual
// clock (the harness reading its console is left out), divided by the accesses its trace
// counts. With LPTBURN_BENCH_BASELINE naming another build's chipput,
// that build runs too in the same process, so the two figures share the machine's load.
uint64_t CountAccesses(ToolRun run, const TempDir& dir) {
  run.env["LPTBURN_TRACE"] = dir.File("count.trace");
  std::remove(dir.File("count.trace").c_str());
  std::remove(dir.File("chip.bin").c_str());
  RunTool(run);
  std::FILE* f = std::fopen(dir.File("count.trace").c_str(), "r");
  uint64_t lines = 0;
  for (int c; f != nullptr && (c = std::fgetc(f)) != EOF;) lines += c == '\n';
  if (f != nullptr) std::fclose(f);
  return lines;
}

void BM_ChipputPerAccess(benchmark::State& state) {
  TempDir dir;
  WriteFileBytes(dir.File("image.bin"), Image(32768));
  ToolRun run = Run(dir, "virtual");
  if (state.range(0) == 1) {
    const char* baseline = std::getenv("LPTBURN_BENCH_BASELINE");
    if (baseline == nullptr) {
      state.SkipWithError("set LPTBURN_BENCH_BASELINE to another build's chipput");
      return;
    }
    run.binary = baseline;
  }
  uint64_t accesses = CountAccesses(run, dir);
  double seconds = 0, user = 0;
  for (auto _ : state) {
    std::remove(dir.File("chip.bin").c_str());
    double before = ChildCpuSeconds(), user_before = ChildUserSeconds();
    if (RunTool(run).exit_code != 0) state.SkipWithError("chipput failed");
    seconds += ChildCpuSeconds() - before;
    user += ChildUserSeconds() - user_before;
  }
  state.counters["user_ns_per_access"] =
      1e9 * user / static_cast<double>(state.iterations()) / static_cast<double>(accesses);
  state.counters["accesses"] = static_cast<double>(accesses);
  state.counters["ns_per_access"] =
      1e9 * seconds / static_cast<double>(state.iterations()) / static_cast<double>(accesses);
}
// Interleaved rows (current, baseline, current, baseline) so that a change in the
// machine's load touches both alike.
BENCHMARK(BM_ChipputPerAccess)
    ->Arg(0)
    ->Arg(1)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
