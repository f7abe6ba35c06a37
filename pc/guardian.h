// The guardian: a small process forked at start that shares the real port with the tool
// (the same open ppdev file, which a fork inherits) and makes the programmer safe when the
// tool can no longer do it itself, while the programming voltage is on: killed (SIGKILL),
// dead by a crash no handler survived, or no longer moving, whatever the cause (stopped,
// frozen by a cgroup, a thread held by a debugger or hung): a heartbeat of the main flow
// or of the tick thread that stood still for guard::kStillLimitMs. It never drives the
// port while the tool is alive and moving, and it ends with it; once it has acted, the
// tool's run is over.
//
// It is the tool's child, so it learns of the tool's death from a pidfd, and the tool
// learns of its death from SIGCHLD. It moves a heartbeat of its own at every look: the
// voltage goes on only once that moved, and the tool ends the run when it stands still
// with the voltage on. When the voltage is on comes through the guard's shared page,
// which the safe-end hook's arming fills with the safe sequence as bare register writes.
// A guardian that cannot be forked leaves the run without voltage: the tool ends before
// its prompt.
#pragma once

#include <cstdint>

namespace guardian {

// Forks the guardian for the ppdev ports open on `fds` (LPT1, LPT2; -1 for a port that is
// not one). Call while the tool has a single thread.
void Start(const int (&fds)[2]);

}  // namespace guardian
