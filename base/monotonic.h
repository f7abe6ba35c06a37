// The monotonic clock in nanoseconds, for the real clock, the guard page's heartbeats and
// the tests' and benchmarks' own timing.
#pragma once

#include <time.h>

#include <cstdint>

namespace base {

// Since an arbitrary origin. CLOCK_MONOTONIC goes through the vDSO: no system call, so it
// may go with every port write.
inline uint64_t MonotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace base
