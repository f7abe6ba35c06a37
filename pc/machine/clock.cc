// Virtual and real clock.
#include "pc/machine/clock.h"

#include <atomic>
#include <cstdint>

#include "base/monotonic.h"

namespace pcclock {
namespace internal {

ClockMode g_mode = ClockMode::kVirtual;
std::atomic<uint64_t> g_virtual_ns{0};
uint64_t g_quiet_until_ns = UINT64_MAX;

}  // namespace internal

namespace {

using internal::g_mode;
using internal::g_virtual_ns;
uint64_t g_real_start_ns = 0;

}  // namespace

void Start(ClockMode mode) {
  g_mode = mode;
  g_virtual_ns = 0;
  g_real_start_ns = base::MonotonicNs();
}

uint64_t internal::RealNowNs() { return base::MonotonicNs() - g_real_start_ns; }

void Advance(uint64_t ns) {
  if (g_mode != ClockMode::kVirtual) return;
  // One thread moves virtual time; a plain store avoids a locked add on every access.
  g_virtual_ns.store(g_virtual_ns.load(std::memory_order_relaxed) + ns, std::memory_order_relaxed);
}

void SetVirtualNow(uint64_t ns) { g_virtual_ns.store(ns, std::memory_order_relaxed); }

void SetQuietUntil(uint64_t ns) { internal::g_quiet_until_ns = ns; }

}  // namespace pcclock
