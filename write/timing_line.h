// The line that says, once the voltage is off, what kept the real-clock pulses from their
// schedule: only what happened is named.
#pragma once

#include <cstdint>
#include <string>

// "12.3 ms", as the timing lines write a time.
std::string Ms(uint64_t ns);

struct TimingFigures {
  // Ticks that came more than a quarter tick late, and the latest of them.
  uint32_t late_ticks = 0;
  uint64_t latest_tick_ns = 0;
  // Pulses that ran more than a tick beyond their length, and the longest overrun.
  uint32_t long_pulses = 0;
  uint64_t longest_overrun_ns = 0;
};

// "timing: ...; the result stands; `why`", naming the late ticks, the long pulses or
// both, whichever happened; empty when neither did.
std::string TimingLine(const TimingFigures& figures, const std::string& why);
