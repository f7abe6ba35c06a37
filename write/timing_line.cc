// The timing line.
#include "write/timing_line.h"

#include <cstdio>

#include "pc/end/language.h"

namespace {

constexpr double kNsPerMs = 1e6;

}  // namespace

std::string Ms(uint64_t ns) {
  char text[32];
  snprintf(text, sizeof text, "%.1f ms", static_cast<double>(ns) / kNsPerMs);
  return text;
}

std::string TimingLine(const TimingFigures& f, const std::string& why) {
  std::string ticks, pulses;
  if (f.late_ticks > 0) {
    ticks = Fill(
        TrEnN("%s tick came late (by %s)", "%s ticks came late (the latest by %s)", f.late_ticks),
        {std::to_string(f.late_ticks), Ms(f.latest_tick_ns)});
  }
  if (f.long_pulses > 0) {
    pulses = Fill(TrEnN("%s pulse ran more than a tick beyond its length (by %s)",
                        "%s pulses ran more than a tick beyond their length (the longest by %s)",
                        f.long_pulses),
                  {std::to_string(f.long_pulses), Ms(f.longest_overrun_ns)});
  }
  if (ticks.empty() && pulses.empty()) return "";
  std::string what = ticks.empty()    ? pulses
                     : pulses.empty() ? ticks
                                      : Fill(TrEn("%s, and %s"), {ticks, pulses});
  return Fill(TrEn("timing: %s; the result stands; %s"), {what, why});
}
