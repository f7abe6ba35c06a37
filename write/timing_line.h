// The line that says, once the voltage is off, what kept the real-clock pulses from their
// schedule: only what happened is named.
#pragma once

#include <cstddef>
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

// "timing: 36 late ticks, max 4.2 ms; 2 long pulses, max +3.7 ms; the result stands;
// `why`", naming the late ticks, the long pulses or both, whichever happened; `why` only
// where the line stays within `width` characters. Empty when neither happened.
std::string TimingLine(const TimingFigures& figures, const std::string& why, size_t width);
