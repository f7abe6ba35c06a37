// A mutex that lends its holder the priority of the threads waiting for it
// (PTHREAD_PRIO_INHERIT). The tick thread runs at real-time priority and shares the
// interrupt lock, the bus and the trace with threads at normal scheduling (the main flow
// under RealtimeKit, the trace writer), which while the engine pulses run on its own core.
// A tick that found one of them holding a plain mutex would wait, with the voltage on,
// until the scheduler gave that thread the core again, behind any other work there; here
// the holder runs at the tick's priority until it lets go. Uncontended it costs what a
// plain mutex does: one atomic exchange each way, no system call.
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
