// The priority-inheriting mutex: a holder at normal scheduling runs at the real-time
// priority of a thread that waits for it, and at its own again once it lets go.
#include "pc/machine/pi_mutex.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr int kWaiterPriority = 10;

// The calling thread's priority as the kernel shows it (field 18 of its stat): 20 + nice at
// normal scheduling, -1 - the real-time priority it runs at, lent ones included.
int OwnPriority() {
  std::ifstream in("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/stat");
  std::stringstream text;
  text << in.rdbuf();
  std::string stat = text.str();
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 18; ++i) fields >> field;
  return std::stoi(field);
}

TEST(PiMutexTest, HolderRunsAtTheWaitersPriorityUntilItLetsGo) {
  int own = OwnPriority();
  PiMutex mutex;
  mutex.lock();
  std::atomic<int> waiter_state{0};  // 1 waiting, -1 refused real-time priority
  std::thread waiter([&] {
    struct sched_param param = {};
    param.sched_priority = kWaiterPriority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) {
      waiter_state = -1;
      return;
    }
    waiter_state = 1;
    mutex.lock();
    mutex.unlock();
  });
  int lent = own;
  // The waiter blocks in the kernel soon after it says so; a bound, not a speed.
  for (int tries = 0; tries < 5000 && waiter_state >= 0 && lent == own; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lent = OwnPriority();
  }
  mutex.unlock();
  waiter.join();
  if (waiter_state < 0) GTEST_SKIP() << "no real-time priority here for the waiter";
  EXPECT_EQ(lent, -1 - kWaiterPriority);
  EXPECT_EQ(OwnPriority(), own);
}

}  // namespace
