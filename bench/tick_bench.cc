// The real clock's tick: how far each interval between two engine-rate ticks strays from
// the nominal 498.68 µs, idle and with every core kept busy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "base/monotonic.h"
#include "pc/machine/clock.h"
#include "pc/machine/io_bus.h"
#include "pc/machine/timer.h"
#include "tests/support/test_support.h"
#include "write/pulse_engine.h"

namespace {

// Installs a timer handler that stores one monotonic time stamp per tick, while the benchmark's
// own thread waits until the array is full. The two share g_stamps and g_count: the handler writes
// a stamp, then publishes the new count with release order, and the waiting loops read it with
// acquire. The gaps between neighbouring stamps become absolute deviations, which are sorted to
// give the median, 99th percentile and maximum.
constexpr double kNominalUs = 498.68;
constexpr size_t kTicks = 4000;

std::vector<uint64_t> g_stamps;
std::atomic<size_t> g_count{0};

void StampingHandler() {
  size_t i = g_count.load(std::memory_order_relaxed);
  // Ticks go on after the last wanted stamp until the rate is changed, so this bound keeps them
  // from writing past the array.
  if (i < g_stamps.size()) g_stamps[i] = base::MonotonicNs();
  g_count.store(i + 1, std::memory_order_release);
  PortOut(timer::kPicCommandPort, timer::kEndOfInterrupt);
}

void MeasureTicks(benchmark::State& state, bool busy) {
  std::vector<double> deviation;
  for (auto _ : state) {
    ResetStandInPc();
    pcclock::Start(ClockMode::kReal);
    timer::Reset();
    timer::StartRealTicks();
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    if (busy) {
      for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i) {
        load.emplace_back([&stop] {
          volatile uint64_t x = 0;
          while (!stop.load(std::memory_order_relaxed)) x = x + 1;
        });
      }
    }
    // 4000 intervals need 4001 stamps. The array gets its size before the handler is installed, as
    // the handler stores into it.
    g_stamps.assign(kTicks + 1, 0);
    g_count = 0;
    DisableInterrupts();
    SetVector(kTimerVector, StampingHandler);
    EnableInterrupts();
    SetTimerRate(2000);
    // The first interval still runs at the old rate.
    while (g_count.load(std::memory_order_acquire) < 2) WaitForInterrupt();
    g_count = 0;
    while (g_count.load(std::memory_order_acquire) < g_stamps.size()) WaitForInterrupt();
    SetTimerRate(0);
    stop = true;
    for (std::thread& t : load) t.join();
    timer::StopRealTicks();
    for (size_t i = 1; i < g_stamps.size(); ++i) {
      double us = static_cast<double>(g_stamps[i] - g_stamps[i - 1]) / 1000.0;
      deviation.push_back(us > kNominalUs ? us - kNominalUs : kNominalUs - us);
    }
  }
  std::sort(deviation.begin(), deviation.end());
  state.counters["median_us"] = deviation[deviation.size() / 2];
  // One iteration gives 4000 deviations, so this is element 3960 of the sorted list and the median
  // is element 2000.
  state.counters["p99_us"] = deviation[deviation.size() * 99 / 100];
  state.counters["max_us"] = deviation.back();
  state.counters["realtime"] = timer::RealTimePriority() ? 1 : 0;
}

void BM_TickDeviationIdle(benchmark::State& state) { MeasureTicks(state, false); }
void BM_TickDeviationBusy(benchmark::State& state) { MeasureTicks(state, true); }
BENCHMARK(BM_TickDeviationIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TickDeviationBusy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
