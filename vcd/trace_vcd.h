// A port trace as a value change dump (IEEE 1364 VCD): the programmer's control lines,
// address counter, data latch and status bits as the trace shows them driven and read,
// and the timer's reload and end-of-interrupt ticks, for GTKWave or PulseView.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/trace_line.h"

// kBits: every signal on 1-bit wires (the counter, latch and reload a wire a bit, NAME[n]),
// which GTKWave and Debian's sigrok-cli (PulseView) both load; kVectors: those three as
// one vector wire each, for GTKWave.
enum class VcdForm { kBits, kVectors };

// The dump's time unit: 1, 10 or 100 of ns, us, ms or s.
struct Timescale {
  uint64_t ns = 1000;
  std::string text = "1 us";
};
// "1us", "10 ns", "100ms", "1s"; false for anything else.
bool ReadTimescale(const std::string& text, Timescale& scale);
// The shortest time between two changes of one signal in the dump of `accesses` (the
// programmer on `base`), at different times; 0 for none.
uint64_t FinestChangeGap(const std::vector<trace_line::Access>& accesses, uint16_t base);
// The coarsest unit, 1 us at most, that keeps every two changes of a signal apart
// (`finest_gap_ns` as FinestChangeGap gives it): 1 us on the virtual clock, whose accesses
// are 1 us apart, finer where the real clock put a signal's changes closer. So no pulse
// vanishes in a step, and a reader that takes a sample a unit (sigrok) has no more samples
// than the dump needs.
Timescale FitTimescale(uint64_t finest_gap_ns);

// What the dump says of the run it shows.
struct DumpedRun {
  uint16_t base = 0;  // the programmer's port
  std::string about;  // for the dump's comment: which run, its tool and start
  std::string start;  // the run's start for $date, or empty
};

// The dump of a run's accesses (time never goes back in them), each time in `scale`'s
// units rounded down.
void WriteVcd(const std::vector<trace_line::Access>& accesses, const DumpedRun& run,
              const Timescale& scale, std::ostream& out, VcdForm form = VcdForm::kBits);
