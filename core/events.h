// The event stream (--events=FILE|-|fd:N): one JSON object a line, written as the run goes,
// for a program that follows it (a GUI, a production script). Every object has "v": 1 and
// its "event"; doc/lptburn-events.schema.json is the schema, lptburn(7) the prose.
//
// While the programming voltage is on nothing here waits: a progress event that finds no
// room is dropped and counted (the end event says how many), any other is kept and goes
// out once the voltage is off, waiting for a reader that takes nothing no longer than any
// output of a run may (pc/end/stall.h). The end event is written at every end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/progress_state.h"
#include "core/verdict.h"

namespace events {

// Where --events points: "-" standard output, "fd:N" an open descriptor, else a file
// appended to (a FIFO is opened once its reader is there). False with the reason.
bool Open(const std::string& where, std::string& why);
// The descriptor --events names when it names one ("-", "fd:N"); -1 for a file or none.
int NamedDescriptor(const std::string& where);
bool On();

// The run's chip (`type`, `chip_size` bytes), image and port, once the image is read
// (chipput) and the programmer found.
void Start(std::string_view type, uint32_t chip_size);
// The prompt for the chip under way.
void Prompt();
void PassStart(ProgressPhase phase, uint32_t total);
void PassEnd(ProgressPhase phase, bool whole, uint32_t reached);
// At most ten a second of the run's clock, and at each pass's end (`last`).
void Progress(ProgressPhase phase, uint32_t address, uint32_t total, uint16_t percent,
              uint64_t elapsed_ns, uint64_t remaining_ns, bool last);
// What kept the real-clock pulses from their schedule, with the console's line: the ticks
// that came late and the latest, the pulses that ran long and the longest overrun, and
// the likely cause, which the line leaves out where it would not fit.
void TimingWarning(uint32_t late_ticks, uint64_t latest_tick_ns, uint32_t long_pulses,
                   uint64_t longest_overrun_ns, const std::string& cause, const std::string& line);
// A port whose every access is slow, with the console's line.
void SlowPortWarning(uint64_t access_ns, const std::string& line);
// The failure just noted (Core.batch.failure) and what the chip's pattern points at.
void Failure();
// A chip of a batch ended with `verdict`.
void ChipEnd(uint32_t chip, Verdict verdict);

}  // namespace events
