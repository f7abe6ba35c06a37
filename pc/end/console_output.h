// The console's bytes on their way out. A write call per text piece cost a system call
// for every few bytes of a progress field; here the pieces are gathered and go out
// together, in the same order, whenever someone will look: before the tool waits for a
// key or a delay, at a line end, at every end, and at the next text, or the pulse
// engine's next hand-off, once 20 ms have passed since the last write went out.
//
// While the programming voltage is on the console may hold nothing up: what it cannot take
// at once is dropped, as a progress field the next one writes over, but only whole fields:
// the rest of a field it cut and the last field are kept, and go out at the next write,
// with waiting once the voltage is off. Lines go out at once, so the text from before the
// voltage went on is out in full before it does.
#pragma once

#include <cstddef>
#include <string_view>

#include "pc/end/source_place.h"

namespace console_output {

// Console text goes to standard error unless a test points it elsewhere.
void SetFd(int fd);
int Fd();

// Appends the bytes of one console write made at `where`; writes them out at once when
// the text ends a line or the last write went out 20 ms ago. A failed write is a
// run-time error stop naming the first text that did not reach the console.
void Put(std::string_view bytes, const SourcePlace& where);
// Writes out what is gathered, in full with the voltage off, else what the console takes
// at once. A failed write is a run-time error stop.
void Flush();
// The same, when the last write went out 20 ms ago: before a wait that is short and
// frequent (a byte's pulses), so that a wait only brings out what a person could see.
void FlushIfDue();
// The same as Flush, for the ends and the Linux side's own lines: a failed write is returned as its
// errno instead.
int TryFlush();
// For a break or a run-time error stop: what the console takes within `wait_ms`; the rest
// and any failure are dropped, so the end goes on.
void FlushBriefly(int wait_ms);
bool Empty();
// The gathered text belongs to the main flow; another thread (the tick thread saving a
// chip byte, say) must leave it alone.
bool OnMainFlow();

// Writes as much of `data` as `fd` takes without waiting. Returns 0 or the errno of a
// failed write; what the descriptor cannot take now is dropped.
int WriteIfReady(int fd, std::string_view data);
// The same, waiting up to `wait_ms` in all for the descriptor to take it; `taken`, when
// given, gets the number of bytes it took.
int WriteWithin(int fd, std::string_view data, int wait_ms, size_t* taken = nullptr);

}  // namespace console_output
