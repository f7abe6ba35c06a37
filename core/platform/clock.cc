// Virtual and real clock.
#include "core/platform/clock.h"

#include <time.h>

#include <atomic>
#include <cerrno>

#include "core/platform/timer.h"

namespace pcclock {
namespace {

ClockMode g_mode = ClockMode::kVirtual;
std::atomic<uint64_t> g_virtual_ns{0};
uint64_t g_real_start_ns = 0;

uint64_t MonotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

void Start(ClockMode mode) {
  g_mode = mode;
  g_virtual_ns = 0;
  g_real_start_ns = MonotonicNs();
}

ClockMode Mode() { return g_mode; }

uint64_t NowNs() {
  if (g_mode == ClockMode::kVirtual) return g_virtual_ns.load(std::memory_order_relaxed);
  return MonotonicNs() - g_real_start_ns;
}

void Advance(uint64_t ns) {
  if (g_mode != ClockMode::kVirtual) return;
  uint64_t target = g_virtual_ns.load(std::memory_order_relaxed) + ns;
  // Ticks due on the way run at their own moments, so the tick routine sees the time
  // it would have seen on a real PC.
  timer::RunTicksUntil(target);
  // A tick handler that ran past `target` has already moved time on.
  if (g_virtual_ns.load(std::memory_order_relaxed) < target) {
    g_virtual_ns.store(target, std::memory_order_relaxed);
  }
}

// Virtual time set by the timer while it delivers a tick inside Advance.
void SetVirtualNow(uint64_t ns) { g_virtual_ns.store(ns, std::memory_order_relaxed); }

}  // namespace pcclock

void DelayMs(uint16_t ms) {
  uint64_t ns = static_cast<uint64_t>(ms) * 1000000ull;
  if (pcclock::Mode() == ClockMode::kVirtual) {
    pcclock::Advance(ns);
    return;
  }
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t end = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + ts.tv_nsec + ns;
  ts.tv_sec = static_cast<time_t>(end / 1000000000ull);
  ts.tv_nsec = static_cast<long>(end % 1000000000ull);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}
