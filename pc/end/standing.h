// Where the chip stands: the one English line an end adds when it cut the tool's work
// short (a break, an ending signal, a programmer that stopped answering or taking writes,
// the guardian). The tool says at each stretch of its work what the line would be; the
// ends, down here and in the tool, tell it.
#pragma once

#include <cstdint>
#include <string>

namespace standing {

// The line from now on, as it is.
void Set(std::string line);
// The line of a pass over the addresses from now on: in `line` the first "%s" is the
// address the pass has reached and the second the last one done before it (text from the
// user, which may hold "%s" too, comes after both). While the pass is at its first
// address, `at_start` is told instead.
void Count(std::string line, std::string at_start);
// The address the work has reached: those before it are done.
void Reach(uint32_t address);
// The time the work under way has left, as its progress reckons it (core/progress.h).
void Estimate(uint64_t ns_left);
// The same in whole seconds, rounded up, for the Ctrl-Z line.
uint32_t SecondsLeft();
// Nothing to tell: the tool's own texts say how the run ended.
void Clear();
// The line as an end would tell it now; empty when there is nothing to tell.
std::string Line();
// Tells the line, once, on standard error, waiting no longer than a break's echo for a
// console that cannot take it now.
void Tell();
// The line Tell last told; empty when it told none.
const std::string& Told();

}  // namespace standing
