// Timer and interrupt model. The BIOS left channel 0 in mode 3 with low-then-high byte
// access, so two data writes make one reload and no mode command is needed. As on the
// 8259, a tick is not delivered again until the handler has sent the end of interrupt,
// and at most one further request is held meanwhile.
//
// Virtual clock: ticks run in the main flow, at their own moments, between platform
// calls. Real clock: a tick thread sleeps to absolute deadlines and runs vector 8 under
// the interrupt lock, which DisableInterrupts also takes, so a handler never interleaves
// with a main-flow stretch that has interrupts off.
#include "pc/machine/timer.h"

#include <linux/capability.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/monotonic.h"
#include "pc/end/console_output.h"
#include "pc/end/ending.h"
#include "pc/end/guard.h"
#include "pc/end/language.h"
#include "pc/machine/clock.h"
#include "pc/machine/io_bus.h"
#include "pc/machine/realtime.h"
#include "pc/machine/trace.h"

namespace timer {
namespace {

constexpr int kTickThreadPriority = realtime::kHelperPriority;

std::atomic<uint32_t> g_reload{kStandardReload};
bool g_low_written = false;
uint8_t g_low = 0;
std::atomic<bool> g_in_service{false};
std::atomic<uint32_t> g_bios_ticks{0};
std::atomic<InterruptHandler> g_vectors[256];

// Virtual clock only; all touched by the main flow alone.
uint64_t g_next_tick_ns = 0;
bool g_enabled = true;
bool g_held = false;
bool g_delivering = false;

// Real clock. The tick thread sleeps on g_tick_word until its next deadline; a new reload
// or the stop moves the word on and wakes it at once instead of after the period it is
// sleeping out. One futex call a tick (a condition variable took two).
std::mutex g_interrupt_lock;
std::thread g_tick_thread;
std::atomic<uint32_t> g_tick_word{0};
std::atomic<bool> g_stop{false};
std::atomic<bool> g_reloaded{false};
// When the main flow wrote the reload that g_reloaded announces: the new rate's first tick
// is a period after the write, not after the moment the tick thread got to see it.
std::atomic<uint64_t> g_reload_written_ns{0};
std::atomic<uint32_t> g_handled{0};
std::atomic<pid_t> g_tick_tid{0};
// Set by the tick thread as it leaves its loop: the process's end waits for it, bounded.
std::atomic<bool> g_tick_ended{false};
// Set by the main flow before it goes on; read by it alone afterwards.
realtime::Grant g_grant;
std::atomic<bool> g_realtime{false};
std::atomic<uint32_t> g_late_ticks{0};
std::atomic<uint64_t> g_latest_ns{0};
// The main flow's wait for a byte the tick routine sets (WaitForInterruptsUntil): what it
// waits on, and the word it sleeps on, which the tick thread moves on when the byte holds
// the value.
std::atomic<const std::atomic<uint8_t>*> g_wait_byte{nullptr};
std::atomic<uint8_t> g_wait_value{0};
std::atomic<uint32_t> g_wake_word{0};
// Every wait of the main flow looks up this often: its heartbeat moves, and a pending end
// or a guardian that lapsed ends the run from inside the wait. A tick thread that stopped
// ticking cannot leave it asleep for good either.
constexpr uint64_t kWaitSliceNs = uint64_t{guard::kBeatPeriodMs} * 1000000;
// The main flow's scheduling before the engine's rate raised it, while raised.
bool g_main_raised = false;
int g_main_policy = SCHED_OTHER;
struct sched_param g_main_param = {};
// Where the tick thread last ran, for the main flow to join it; the main flow's own mask
// and the core it runs on while it is there.
std::atomic<int> g_tick_cpu{-1};
bool g_gathered = false;
int g_gathered_cpu = -1;
cpu_set_t g_main_mask;

void BiosTimerHandler() {
  g_bios_ticks.fetch_add(1, std::memory_order_relaxed);
  PortOut(kPicCommandPort, kEndOfInterrupt);
}

void RunVector8() {
  g_in_service = true;
  if (InterruptHandler h = g_vectors[kTimerVector].load()) h();
  // Only the real clock has a main flow asleep on the count; the virtual one runs its
  // ticks itself.
  if (pcclock::Mode() == ClockMode::kReal) {
    g_handled.fetch_add(1);
    g_handled.notify_all();
  } else {
    g_handled.store(g_handled.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
}

// Real clock, after a tick: wakes the main flow once the byte it waits on holds its value,
// and only then. The main flow announces the byte before it looks at it, and the tick
// routine stores the byte before this looks for a waiter, so one of the two sees the
// other (both in sequentially consistent order). Only the main flow takes the
// announcement back: a tick thread held up here would otherwise withdraw the main flow's
// next one and leave that byte to the safety wait.
void WakeWaiter() {
  const std::atomic<uint8_t>* byte = g_wait_byte.load();
  if (byte == nullptr || byte->load() != g_wait_value.load()) return;
  g_wake_word.fetch_add(1);
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&g_wake_word), FUTEX_WAKE_PRIVATE, 1, nullptr,
          nullptr, 0);
}

// Virtual clock: tells the clock when the next tick or a held request wants a hearing, so
// that the accesses before it just move time on.
void Publish() { pcclock::SetQuietUntil(g_held ? 0 : g_next_tick_ns); }

// Virtual clock: runs vector 8 for one request, unless one is in service or interrupts
// are off, in which case the request is held.
void Request() {
  if (!g_enabled || g_in_service || g_delivering) {
    g_held = true;
    Publish();
    return;
  }
  g_held = false;
  Publish();
  g_delivering = true;
  RunVector8();
  g_delivering = false;
}

// A request held while a handler ran is served once that handler has acknowledged: ticks
// stretch but never overlap.
void DeliverHeld() {
  while (g_held && g_enabled && !g_in_service && !g_delivering) Request();
}

uint64_t PeriodNs(uint32_t reload) {
  return static_cast<uint64_t>(reload) * 1000000000ull / kInputClockHz;
}

// Just below the tick thread: the main flow runs ahead of other work while the engine
// runs, yet the tick still preempts it on a single core.
constexpr int kMainFlowPriority = kTickThreadPriority - 1;

// True once the tick at `deadline` is due. Otherwise sleeps toward it, for at most a wait
// slice, until the tick word moves on from `seen` (a reload or the stop), and returns
// false to look again. No tick waits out its moment on the clock: a pulse starts and ends
// at a tick's wake-up, each late by about the same delay, so its length holds (on a whole
// 27256, within 2 us of its ticks for half the pulses and 5 us for eight in ten). Holding
// only the end to its moment made every pulse short by the start's delay, about 23 us.
bool AwaitTick(uint64_t deadline, uint32_t seen) {
  uint64_t now = base::MonotonicNs();
  if (now >= deadline) return true;
  uint64_t look = guard::g_page != nullptr ? std::min(deadline, now + kWaitSliceNs) : deadline;
  struct timespec at = {static_cast<time_t>(look / 1000000000ull),
                        static_cast<long>(look % 1000000000ull)};
  // Monotonic and absolute; woken early by a reload or the stop, or by nothing.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&g_tick_word), FUTEX_WAIT_BITSET_PRIVATE, seen,
          &at, nullptr, FUTEX_BITSET_MATCH_ANY);
  return false;
}

void TickThread(std::promise<void>* started) {
  // Named for whoever looks at the process's threads (ps -L, top -H, a test's /proc).
  pthread_setname_np(pthread_self(), "lptburn-tick");
  // Without real-time priority the kernel may let a wake-up slip by its default 50 us
  // to gather timers; the ticks want theirs on time (a real-time thread has no slack).
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  g_tick_tid = static_cast<pid_t>(syscall(SYS_gettid));
  guard::t_beat = guard::kTickBeat;
  started->set_value();
  uint64_t deadline = base::MonotonicNs() + PeriodNs(g_reload);
  while (!g_stop.load()) {
    // Its own heartbeat at every look, however slow the rate: a guardian watching it sees
    // a thread that still ticks.
    guard::Move();
    uint32_t seen = g_tick_word.load();
    if (g_stop.load()) break;
    if (g_reloaded.exchange(false)) {
      // A new reload takes effect with the next tick, a period of the new rate after it
      // was written.
      deadline = g_reload_written_ns.load() + PeriodNs(g_reload);
      continue;
    }
    if (!AwaitTick(deadline, seen)) continue;
    g_tick_cpu.store(sched_getcpu(), std::memory_order_relaxed);
    uint64_t period = PeriodNs(g_reload);
    uint64_t late = base::MonotonicNs() - deadline;
    if (period < PeriodNs(kStandardReload) && late > period / 4) {
      g_late_ticks.fetch_add(1, std::memory_order_relaxed);
      if (late > g_latest_ns.load()) g_latest_ns = late;
    }
    {
      std::lock_guard interrupts(g_interrupt_lock);
      if (!g_in_service) RunVector8();
    }
    WakeWaiter();
    deadline += PeriodNs(g_reload);
    // Far behind (the machine stalled): one request was held, the rest are lost.
    uint64_t now = base::MonotonicNs();
    if (deadline < now) deadline = now;
  }
  g_tick_ended = true;
}

// Moves the tick thread's word on and wakes it: a reload or the stop was posted.
void WakeTickThread() {
  g_tick_word.fetch_add(1);
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&g_tick_word), FUTEX_WAKE_PRIVATE, 1, nullptr,
          nullptr, 0);
}

// The main flow at kMainFlowPriority, or back at its own scheduling.
void RaiseMainFlow(bool raise) {
  // RealtimeKit's grant is the tick thread's alone: asking it again here would wait on a
  // daemon with the voltage on.
  if (pcclock::Mode() != ClockMode::kReal || g_grant.from != realtime::Grant::From::kKernel) {
    return;
  }
  if (raise && !g_main_raised) {
    if (pthread_getschedparam(pthread_self(), &g_main_policy, &g_main_param) != 0) return;
    struct sched_param param = {};
    param.sched_priority = kMainFlowPriority;
    g_main_raised = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
  } else if (!raise && g_main_raised) {
    pthread_setschedparam(pthread_self(), g_main_policy, &g_main_param);
    g_main_raised = false;
  }
}

// Whether the tick thread preempts the main flow wherever both may run: real-time above
// the main flow's raised priority, or real-time at all beside a main flow not raised.
bool TickThreadAboveMainFlow() {
  if (g_grant.from == realtime::Grant::From::kNone) return false;
  return !g_main_raised || g_grant.priority > kMainFlowPriority;
}

// The trace writer goes where the main flow goes. It runs at normal scheduling, below
// the tick thread, so a tick takes the core from it at once or, in the middle of a system
// call, when that returns or reschedules, as from any other work there. A tick that finds
// it holding the trace's lock lends it its priority until it lets go (PiMutex), so the
// tick never waits behind other work on the core. A writer that cannot move stays where
// it is.
void PlaceWriter(const cpu_set_t& set) {
  if (pid_t writer = trace::WriterTid(); writer != 0) sched_setaffinity(writer, sizeof set, &set);
}

// The main flow and the trace writer onto `cpu` alone, if the main flow's own mask allows
// it there.
bool MoveMainFlowTo(int cpu) {
  if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &g_main_mask)) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) return false;
  PlaceWriter(one);
  g_gathered_cpu = cpu;
  return true;
}

// While the engine pulses, the main flow runs on the tick thread's core. The tick that
// ends a pulse then wakes it on a core that is running already, instead of sending the
// wake-up to one that must first come out of idle: apart, that wake-up cost the two
// threads about as much as all of the main flow's own work. Only where the tick thread
// preempts the main flow there (TickThreadAboveMainFlow), with the kernel's priority or
// RealtimeKit's; neither spins. The tick thread itself stays free to move, and the main
// flow follows it after the byte (FollowTickThread). The price: real-time work of the
// main flow's priority or above that takes the core holds the main flow until the tick
// thread has moved and the byte has ended, and for 100 ms the guardian, as for any held
// main flow. The main flow gets its own mask back with the standard rate; where its
// cpuset no longer allows that mask, every core the cpuset allows.
void Gather(bool together) {
  if (together && !g_gathered) {
    if (sched_getaffinity(0, sizeof g_main_mask, &g_main_mask) != 0) return;
    g_gathered = MoveMainFlowTo(g_tick_cpu.load(std::memory_order_relaxed));
  } else if (!together && g_gathered) {
    if (sched_setaffinity(0, sizeof g_main_mask, &g_main_mask) == 0) {
      PlaceWriter(g_main_mask);
    } else {
      cpu_set_t any;
      CPU_ZERO(&any);
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &any);
      // Still gathered if even that fails: the next change of rate, or the end of the
      // ticks, tries again.
      if (sched_setaffinity(0, sizeof any, &any) != 0) return;
      PlaceWriter(any);
    }
    g_gathered = false;
  }
}

// The main flow, after each byte: the kernel moves a real-time thread off a core that
// work of its priority or above takes, and the main flow goes where the tick thread went.
void FollowTickThread() {
  if (!g_gathered) return;
  int cpu = g_tick_cpu.load(std::memory_order_relaxed);
  if (cpu != g_gathered_cpu) MoveMainFlowTo(cpu);
}

// The main flow, from its write of a new reload: raised and on the tick thread's core
// while the engine's fast rate runs, put back with the standard rate. Its own mask comes
// back before its priority goes: held back to normal scheduling on one core, it could
// keep the interrupt lock from the tick thread with the voltage on.
void FollowRate() {
  bool fast = g_reload != kStandardReload;
  if (fast) {
    RaiseMainFlow(true);
    Gather(TickThreadAboveMainFlow());
  } else {
    Gather(false);
    RaiseMainFlow(false);
  }
}

// While the engine's fast rate runs, the process's memory stays in RAM where the limit
// allows (RLIMIT_MEMLOCK, CAP_IPC_LOCK): a page the tick thread needs is never read back
// from disk in the middle of a pulse. Pages not yet touched are locked as they are, so
// no thread's unused stack is filled in for it. Memory mapped later is locked too only
// where no limit applies: under a limit it would make an allocation fail instead.
bool g_memory_locked = false;

bool LocksWithoutLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY) return true;
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  return syscall(SYS_capget, &header, data) == 0 &&
         (data[CAP_TO_INDEX(CAP_IPC_LOCK)].effective & CAP_TO_MASK(CAP_IPC_LOCK)) != 0;
}

void LockMemoryWhileFast() {
  bool fast = g_reload != kStandardReload;
  if (fast && !g_memory_locked) {
    int flags = MCL_CURRENT | MCL_ONFAULT | (LocksWithoutLimit() ? MCL_FUTURE : 0);
    g_memory_locked = mlockall(flags) == 0;
  } else if (!fast && g_memory_locked) {
    munlockall();
    g_memory_locked = false;
  }
}

void RunTicksUntil(uint64_t ns);

void PortWrite(uint16_t port, uint8_t value) {
  if (port == kPicCommandPort) {
    if (value == kEndOfInterrupt) g_in_service = false;
    return;
  }
  if (port != kChannel0Port) return;
  if (!g_low_written) {
    g_low = value;
    g_low_written = true;
    return;
  }
  g_low_written = false;
  uint32_t count = static_cast<uint32_t>(value) << 8 | g_low;
  g_reload = count == 0 ? kStandardReload : count;
  g_next_tick_ns = pcclock::NowNs() + TickPeriodNs();
  Publish();
  if (g_tick_thread.joinable()) {
    g_reload_written_ns = base::MonotonicNs();
    g_reloaded = true;
    WakeTickThread();
    FollowRate();
    LockMemoryWhileFast();
  }
}

// Channel 0 and the interrupt controller's command port as the bus sees them.
class TimerDevice : public IoDevice, public VirtualTimeKeeper {
 public:
  explicit TimerDevice(uint16_t port) : port_(port) {}
  void Write(uint8_t, uint8_t value) override { PortWrite(port_, value); }
  uint8_t Read(uint8_t) override { return kOpenBusValue; }
  void AdvanceTime(uint64_t ns) override { AdvanceVirtual(ns); }

 private:
  static constexpr uint8_t kOpenBusValue = 0xFF;
  uint16_t port_;
};

TimerDevice g_channel0(kChannel0Port);
TimerDevice g_pic(kPicCommandPort);

}  // namespace

void Reset() {
  StopRealTicks();
  g_reload = kStandardReload;
  g_low_written = false;
  g_next_tick_ns = pcclock::NowNs() + TickPeriodNs();
  g_enabled = true;
  g_in_service = false;
  g_held = false;
  g_delivering = false;
  Publish();
  g_bios_ticks = 0;
  for (auto& v : g_vectors) v = nullptr;
  g_vectors[kTimerVector] = BiosTimerHandler;
  bus::AttachSystemDevice(kChannel0Port, &g_channel0);
  bus::AttachSystemDevice(kPicCommandPort, &g_pic);
  bus::SetTimeKeeper(&g_channel0);
}

void StartRealTicks() {
  if (g_tick_thread.joinable()) return;
  g_stop = false;
  g_tick_ended = false;
  g_reloaded = false;
  sigset_t saved;
  BlockSignalsForHelperThread(&saved);
  bus::SetShared(true);
  if (guard::g_page != nullptr) guard::g_page->ticking.store(1);
  std::promise<void> started;
  try {
    g_tick_thread = std::thread(TickThread, &started);
  } catch (const std::system_error& e) {
    // No ticks, no pulses: the run ends before its prompt.
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    bus::SetShared(false);
    if (guard::g_page != nullptr) guard::g_page->ticking.store(0);
    guard::NoteMissingHelper(MsgidEn("the tick thread"), e.code().value());
    return;
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  started.get_future().wait();
  // Real-time priority keeps the pulse timing when other work wants the cores; without
  // it the thread runs at normal priority. Known before the tool goes on.
  g_grant = realtime::Raise(getpid(), g_tick_tid, kTickThreadPriority);
  g_realtime = g_grant.from != realtime::Grant::From::kNone;
}

void EndRealTicks() {
  if (!g_tick_thread.joinable()) return;
  g_stop = true;
  WakeTickThread();
  constexpr uint64_t kEndWaitNs = uint64_t{1000} * 1000000;
  constexpr useconds_t kLookUs = 1000;
  uint64_t since = base::MonotonicNs();
  while (!g_tick_ended.load() && base::MonotonicNs() - since < kEndWaitNs) usleep(kLookUs);
  if (g_tick_ended.load()) {
    StopRealTicks();
    return;
  }
  // Held by a debugger, or stopped alone: the voltage is off by now, and the process's exit
  // ends the thread wherever it is.
  g_tick_thread.detach();
}

void StopRealTicks() {
  if (!g_tick_thread.joinable()) return;
  g_stop = true;
  WakeTickThread();
  g_tick_thread.join();
  if (guard::g_page != nullptr) guard::g_page->ticking.store(0);
  Gather(false);
  g_tick_cpu = -1;
  if (g_main_raised) {
    pthread_setschedparam(pthread_self(), g_main_policy, &g_main_param);
    g_main_raised = false;
  }
  if (g_memory_locked) {
    munlockall();
    g_memory_locked = false;
  }
  bus::SetShared(false);
}

bool RealTicksRunning() { return g_tick_thread.joinable(); }
bool RealTimePriority() { return g_realtime; }
const realtime::Grant& TickThreadGrant() { return g_grant; }
uint32_t LateTicks() { return g_late_ticks; }
uint64_t LatestTickNs() { return g_latest_ns; }
void ResetLateTicks() {
  g_late_ticks = 0;
  g_latest_ns = 0;
}

uint32_t Reload() { return g_reload; }

uint64_t TickPeriodNs() { return PeriodNs(g_reload); }

uint32_t BiosTicks() { return g_bios_ticks; }

void AdvanceVirtual(uint64_t ns) {
  uint64_t target = pcclock::NowNs() + ns;
  // Nearly every port access ends before the next tick: just move the clock on.
  if (target < g_next_tick_ns && !g_held) {
    pcclock::SetVirtualNow(target);
    return;
  }
  RunTicksUntil(target);
  // A tick handler that ran past `target` has already moved time on.
  if (pcclock::NowNs() < target) pcclock::SetVirtualNow(target);
}

namespace {

void RunTicksUntil(uint64_t ns) {
  // A handler's own port accesses move time too; ticks falling due then are held, as
  // the controller would hold them.
  if (g_delivering) {
    while (g_next_tick_ns <= ns) {
      g_held = true;
      g_next_tick_ns += TickPeriodNs();
    }
    Publish();
    return;
  }
  DeliverHeld();
  while (g_next_tick_ns <= ns) {
    uint64_t at = g_next_tick_ns;
    g_next_tick_ns += TickPeriodNs();
    Publish();
    if (at > pcclock::NowNs()) pcclock::SetVirtualNow(at);
    Request();
    DeliverHeld();
  }
}

}  // namespace

}  // namespace timer

InterruptHandler GetVector(uint8_t n) { return timer::g_vectors[n]; }

void SetVector(uint8_t n, InterruptHandler handler) { timer::g_vectors[n] = handler; }

void DisableInterrupts() {
  if (pcclock::Mode() == ClockMode::kReal) {
    timer::g_interrupt_lock.lock();
    return;
  }
  timer::g_enabled = false;
}

void EnableInterrupts() {
  if (pcclock::Mode() == ClockMode::kReal) {
    timer::g_interrupt_lock.unlock();
    return;
  }
  timer::g_enabled = true;
  timer::DeliverHeld();
}

void WaitForInterrupt() {
  if (pcclock::Mode() == ClockMode::kReal) {
    // The progress field goes out while the tick routine has the programmer.
    console_output::Flush();
    uint32_t seen = timer::g_handled.load();
    timer::g_handled.wait(seen);
    return;
  }
  uint64_t now = pcclock::NowNs();
  uint64_t next = timer::g_next_tick_ns;
  timer::AdvanceVirtual(next > now ? next - now : 0);
}

void WaitForInterruptsUntil(const std::atomic<uint8_t>& byte, uint8_t value) {
  if (pcclock::Mode() != ClockMode::kReal) {
    while (byte.load() != value) WaitForInterrupt();
    return;
  }
  // A byte takes a few milliseconds: its field goes out with the next ones unless it is
  // due now.
  console_output::FlushIfDue();
  timer::g_wait_value.store(value);
  timer::g_wait_byte.store(&byte);
  for (;;) {
    uint32_t word = timer::g_wake_word.load();
    if (byte.load() == value) break;
    guard::InWait();
    // Woken by the tick that set the byte, by a signal, or after a slice; the loop looks
    // again each time.
    struct timespec slice = {0, static_cast<long>(timer::kWaitSliceNs)};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&timer::g_wake_word), FUTEX_WAIT_PRIVATE, word,
            &slice, nullptr, 0);
  }
  // The handler sets the byte before its last writes (the pulse's end), and a signal or
  // the safety wait can show the byte early: the programmer is the main flow's only once
  // the handler that set it has returned, which it does holding the interrupt lock.
  { std::lock_guard handler_returned(timer::g_interrupt_lock); }
  timer::g_wait_byte.store(nullptr);
  timer::FollowTickThread();
}

void DelayMs(uint16_t ms) {
  console_output::Flush();
  uint64_t ns = static_cast<uint64_t>(ms) * 1000000ull;
  if (pcclock::Mode() == ClockMode::kVirtual) {
    timer::AdvanceVirtual(ns);
    return;
  }
  // With the guardian watching, the heartbeat this wait moves must move the moment the
  // tool runs again, however busy the cores (a row of short stops leaves it only moments
  // of running): the wait runs raised as the engine's run does.
  bool raised_here = guard::Watched() && !timer::g_main_raised;
  if (raised_here) timer::RaiseMainFlow(true);
  // In slices, each ended early by a signal: the settle second with the voltage on must
  // not outlast a break, an ending signal or the guardian.
  uint64_t end = base::MonotonicNs() + ns;
  for (;;) {
    guard::InWait();
    uint64_t now = base::MonotonicNs();
    if (now >= end) break;
    uint64_t look = std::min(end, now + timer::kWaitSliceNs);
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(look / 1000000000ull);
    ts.tv_nsec = static_cast<long>(look % 1000000000ull);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
  }
  if (raised_here) timer::RaiseMainFlow(false);
}
