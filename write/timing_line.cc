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

std::string TimingLine(const TimingFigures& f, const std::string& why, size_t width) {
  std::string ticks, pulses;
  if (f.late_ticks > 0) {
    ticks = Fill(TrEnN("%s late tick, by %s", "%s late ticks, max %s", f.late_ticks),
                 {std::to_string(f.late_ticks), Ms(f.latest_tick_ns)});
  }
  if (f.long_pulses > 0) {
    pulses = Fill(TrEnN("%s long pulse, +%s", "%s long pulses, max +%s", f.long_pulses),
                  {std::to_string(f.long_pulses), Ms(f.longest_overrun_ns)});
  }
  if (ticks.empty() && pulses.empty()) return "";
  std::string what = ticks.empty()    ? pulses
                     : pulses.empty() ? ticks
                                      : Fill(TrEn("%s; %s"), {ticks, pulses});
  std::string line = Fill(TrEn("timing: %s; the result stands"), {what});
  // The cause only where it fits: the start's lines said it already when the port is slow
  // or the priority was refused, and the events carry every figure.
  std::string with_why = Fill(TrEn("%s; %s"), {line, why});
  return with_why.size() <= width ? with_why : line;
}
