// The stand-in PC's sense of time: a virtual clock that moves only by fixed costs and
// waits, which makes simulated runs fast and reproducible, or the real monotonic clock.
#pragma once

#include <atomic>
#include <cstdint>

enum class ClockMode { kVirtual, kReal };

namespace pcclock {

namespace internal {
// Read on every port access and pulse edge, so the virtual case is inline.
extern ClockMode g_mode;
extern std::atomic<uint64_t> g_virtual_ns;
extern uint64_t g_quiet_until_ns;
uint64_t RealNowNs();
}  // namespace internal

void Start(ClockMode mode);
inline ClockMode Mode() { return internal::g_mode; }
// Nanoseconds since the clock started (virtual or monotonic).
inline uint64_t NowNs() {
  if (internal::g_mode == ClockMode::kVirtual) {
    return internal::g_virtual_ns.load(std::memory_order_relaxed);
  }
  return internal::RealNowNs();
}
// Virtual mode only: moves time on. The clock knows nothing of what falls due meanwhile;
// whoever lets time pass and has events of its own (the timer) delivers them.
void Advance(uint64_t ns);
// Virtual mode only: the moment of an event delivered on the way.
void SetVirtualNow(uint64_t ns);
// Virtual mode, from whoever keeps events (the timer): nothing of theirs falls due before
// `ns`. Until one says so, nothing ever does.
void SetQuietUntil(uint64_t ns);
// Virtual mode: moves time on by `ns` when that reaches no event; false, with time
// unchanged, when the event keeper must let it pass.
inline bool AdvanceQuietly(uint64_t ns) {
  uint64_t t = internal::g_virtual_ns.load(std::memory_order_relaxed) + ns;
  if (t >= internal::g_quiet_until_ns) return false;
  internal::g_virtual_ns.store(t, std::memory_order_relaxed);
  return true;
}

}  // namespace pcclock
