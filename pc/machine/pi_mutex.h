// A mutex that lends its holder the priority of the threads waiting for it
// (PTHREAD_PRIO_INHERIT), for the trace's lock: the tick thread takes it at every traced
// access, and the trace writer, at normal scheduling, runs on the tick thread's core while
// the engine pulses. A tick that found the writer holding a plain mutex would wait, with
// the voltage on, until the scheduler gave the writer the core again, behind any other
// work there; here the writer runs at the tick's priority until it lets go. Uncontended it
// costs what a plain mutex does: one atomic exchange each way, no system call.
//
// Only for locks held for a moment: time a thread at normal scheduling runs lent a
// real-time priority counts against RLIMIT_RTTIME, which RealtimeKit's grant comes with,
// and, as such a thread never wakes at real-time priority, is never taken back. A lock
// held across system calls that can take milliseconds (the interrupt lock around a change
// of rate, with mlockall) would add up to SIGXCPU over a batch.
#pragma once

#include <pthread.h>

class PiMutex {
 public:
  PiMutex();
  ~PiMutex();
  PiMutex(const PiMutex&) = delete;
  PiMutex& operator=(const PiMutex&) = delete;

  // Named as std::lock_guard and std::unique_lock call them.
  void lock();    // NOLINT(readability-identifier-naming)
  void unlock();  // NOLINT(readability-identifier-naming)

 private:
  pthread_mutex_t mutex_;
};
