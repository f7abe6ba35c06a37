// Priority-inheriting mutex.
#include "pc/machine/pi_mutex.h"

PiMutex::PiMutex() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // A system without priority-inheriting futexes still gets a working mutex.
  if (pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT) != 0 ||
      pthread_mutex_init(&mutex_, &attr) != 0) {
    pthread_mutex_init(&mutex_, nullptr);
  }
  pthread_mutexattr_destroy(&attr);
}

PiMutex::~PiMutex() { pthread_mutex_destroy(&mutex_); }

// NOLINTNEXTLINE(readability-identifier-naming)
void PiMutex::lock() { pthread_mutex_lock(&mutex_); }

// NOLINTNEXTLINE(readability-identifier-naming)
void PiMutex::unlock() { pthread_mutex_unlock(&mutex_); }
