// Where the passes say how far they are: the one sink behind the running field, --quiet,
// --progress and the Ctrl-Z line's estimate. A pass tells its phase and size, then each
// address it reaches; the sink decides what the console shows, formats the field as the
// DOS program wrote it, and keeps the estimate of the time left.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/progress_state.h"

namespace progress {

using Phase = ProgressPhase;

// A pass over `size` addresses begins. `lead_ns` is the time before its first address
// that still counts toward the estimate (the programming voltage's settle time); a pass
// the engine's ticks pace gives their length, `tick_ns`, and then its Schedule.
void Begin(Phase phase, uint32_t size, uint64_t lead_ns = 0, uint64_t tick_ns = 0);
// The pass has reached `address`: those before it are done. The field goes out here, or
// with no field only the break check it stands for.
void Reach(uint32_t address);
// The programming pass's schedule: the engine's ticks given to the bytes so far, from
// which the estimate reckons the ticks left, as many a byte as so far.
void Schedule(uint64_t ticks_done);
// The pass is over: `whole` when it went through every address.
void End(bool whole);

// The estimate of the pass under way, in nanoseconds of the run's clock: by the schedule
// where the pass keeps one, else by its pace so far.
uint64_t RemainingNs();
// The run's clock since the pass began.
uint64_t ElapsedNs();
// The pass's percentage at `address` as its field or its events give it.
uint16_t Percent(uint32_t address);

}  // namespace progress
