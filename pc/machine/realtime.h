// Real-time priority for the threads that keep the pulse timing and the programmer's
// safety (the tick thread, the guardian): the kernel's own where this user may have it,
// else RealtimeKit's over the system bus, as desktops grant it to audio servers.
#pragma once

#include <sys/types.h>

#include <string>

namespace realtime {

// The tick thread's and the guardian's priority: above whatever else the user runs.
inline constexpr int kHelperPriority = 50;

// LPTBURN_REALTIME: ask and go on without it, never ask, or refuse the voltage without it.
enum class Want { kAuto, kOff, kRequire };

struct Grant {
  enum class From { kNone, kKernel, kRealtimeKit };
  From from = From::kNone;
  int priority = 0;
  // Why there is none: the kernel's errno, and what RealtimeKit said (or why it could not
  // be asked).
  int kernel_error = 0;
  std::string kit_reason;
};

void SetWant(Want want);
Want Wanted();

// Thread `tid` of process `pid` (a process's first thread has tid == pid) at `priority`,
// or at the highest RealtimeKit hands out when that is lower. The kernel is asked first
// (SCHED_FIFO, not inherited across fork); RealtimeKit only when it refuses.
Grant Raise(pid_t pid, pid_t tid, int priority);

// Who granted it, for the tool's line ("the kernel", "RealtimeKit"): a msgid.
const char* SourceName(Grant::From from);

}  // namespace realtime
