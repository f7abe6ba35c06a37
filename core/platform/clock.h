// The stand-in PC's sense of time: a virtual clock that moves only by fixed costs and
// waits, which makes simulated runs fast and reproducible, or the real monotonic clock.
#pragma once

#include <cstdint>

enum class ClockMode { kVirtual, kReal };

namespace pcclock {

inline constexpr uint64_t kPortAccessNs = 1000;

void Start(ClockMode mode);
ClockMode Mode();
// Nanoseconds since the clock started (virtual or monotonic).
uint64_t NowNs();
// Virtual mode only: lets time pass, delivering any timer ticks that fall due.
void Advance(uint64_t ns);
// For the timer: the moment of a tick it delivers during Advance.
void SetVirtualNow(uint64_t ns);

}  // namespace pcclock

// Returns after `ms` milliseconds; timer ticks go on meanwhile.
void DelayMs(uint16_t ms);
