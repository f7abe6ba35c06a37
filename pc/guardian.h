// The guardian: a small process forked at start that shares the real port with the tool
// (the same open ppdev file, which a fork inherits) and makes the programmer safe when the
// tool can no longer do it itself: killed (SIGKILL), dead by a crash no handler survived,
// or stopped (SIGSTOP) without a single port write for kStoppedLimitMs, while the
// programming voltage is on. It never drives the port while the tool is alive and
// running, and it ends with it; once it has acted, the tool's run is over.
//
// It is the tool's child, so it learns of the tool's death from a pidfd and of a stop
// from the state in /proc, and the tool learns of its death from SIGCHLD. When the
// voltage is on comes through the guard's shared page, which the safe-end hook's arming
// fills with the safe sequence as bare register writes. A guardian that cannot be forked
// leaves the run without voltage: the tool ends before its prompt.
#pragma once

#include <cstdint>

namespace guardian {

inline constexpr int kStoppedLimitMs = 100;

// Forks the guardian for the ppdev ports open on `fds` (LPT1, LPT2; -1 for a port that is
// not one). Call while the tool has a single thread.
void Start(const int (&fds)[2]);

}  // namespace guardian
