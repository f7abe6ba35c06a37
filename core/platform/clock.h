// The stand-in PC's sense of time: a virtual clock that moves only by fixed costs and
// waits, which makes simulated runs fast and reproducible, or the real monotonic clock.
#pragma once

#include <cstdint>

enum class ClockMode { kVirtual, kReal };

namespace pcclock {

void Start(ClockMode mode);
ClockMode Mode();
// Nanoseconds since the clock started (virtual or monotonic).
uint64_t NowNs();
// Virtual mode only: moves time on. The clock knows nothing of what falls due meanwhile;
// whoever lets time pass and has events of its own (the timer) delivers them.
void Advance(uint64_t ns);
// Virtual mode only: the moment of an event delivered on the way.
void SetVirtualNow(uint64_t ns);
// Real mode: the monotonic clock, in nanoseconds since an arbitrary origin.
uint64_t MonotonicNs();

}  // namespace pcclock
