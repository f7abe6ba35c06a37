// Outputs that may stop taking bytes: a FIFO or pipe whose reader stopped reading, a
// terminal held by Ctrl-S, a socket whose peer is gone quiet. None of them may hold the
// tool: a write waits for one at most kLimitMs at a stretch with the voltage off, never
// with it on, and a break ends any wait at once. The end then names what stopped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace stall {

// How long an output that takes nothing may hold the tool, the voltage off.
inline constexpr int kLimitMs = 2000;

// Writes all of `data` to `fd`. Waits while it takes nothing: up to kLimitMs at a
// stretch; with the voltage on, not at all; once a break is pending, what is left of the
// break's end (EndWaitMs). Returns 0, the errno of a failed write, ETIMEDOUT when `fd`
// took nothing for as long as it may, EAGAIN when it could not take the rest at once with
// the voltage on, or EINTR when a break came while it took nothing. A break or the limit
// that ended a wait (not the end of a break, which waits for nobody) notes `what` (the
// output as a line names it: "--log=x.json") for the end's line.
int WriteAll(int fd, std::string_view data, std::string_view what);
// Notes `what` as an output that stopped taking bytes; the first one noted is named at
// the end.
void Note(std::string_view what);
// What was noted, as Note was given it; empty for none.
const std::string& Noted();
// At every end after a note, after its steps (SetEndReport): the line that names what was
// noted, as far as the console takes it at once (it may be the one that stopped).
void SayNoted();
// What a descriptor that reported room takes without blocking: a terminal a small piece,
// a pipe or FIFO a whole PIPE_BUF (it then has a free page), a regular file all of it.
size_t PieceFor(int fd);
// Tests run many ends in one process.
void ForgetForTesting();

}  // namespace stall
