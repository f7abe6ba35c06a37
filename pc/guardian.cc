// Guardian process.
#include "pc/guardian.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "pc/end/args.h"
#include "pc/end/ending.h"
#include "pc/end/guard.h"
#include "pc/end/language.h"
#include "pc/end/message.h"
#include "pc/machine/io_bus.h"
#include "pc/machine/ppdev_port.h"
#include "pc/machine/realtime.h"

namespace guardian {
namespace {

// One look period, armed or not: arming waits only kArmWaitMs for the guardian's heartbeat.
constexpr int kWatchPeriodMs = guard::kBeatPeriodMs;
constexpr int kMaxFds = 4096;

// The guard page the tool and the guardian both map (pc/end/guard.h).
guard::Page* g_guard_page = nullptr;
int g_fds[2] = {-1, -1};
pid_t g_guardian = -1;

uint64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// Running is not enough: a guardian or a tick thread stopped or held would leave the
// voltage uncovered, or the pulses unended. Each heartbeat must move (the tick thread's
// while it runs), or the voltage stays off and the run ends before it. Each look is a
// slice of the main flow's wait, so a break or a signal that comes meanwhile ends the run
// here, with the voltage still off.
void WaitForTheHeartbeats() {
  struct Watched {
    guard::Beat beat;
    const char* what;  // a msgid
    bool needed;
    uint64_t seen;
  };
  Watched watched[] = {
      {guard::kGuardianBeat, MsgidEn("the guardian process"), true, 0},
      {guard::kTickBeat, MsgidEn("the tick thread"), g_guard_page->ticking.load() != 0, 0},
  };
  for (Watched& w : watched) w.seen = g_guard_page->beats[w.beat].load();
  uint64_t since = NowMs();
  constexpr useconds_t kLookUs = 1000;
  while (true) {
    guard::InWait();
    const Watched* still = nullptr;
    for (const Watched& w : watched) {
      if (w.needed && g_guard_page->beats[w.beat].load() == w.seen && still == nullptr) still = &w;
    }
    if (still == nullptr) return;
    if (NowMs() - since >= static_cast<uint64_t>(guard::kArmWaitMs)) {
      PlatformMessage(Fill(TrEn("guardian: %s does not move (its heartbeat stood still for %s ms: "
                                "stopped or held); the programming voltage stays off"),
                           {Tr(still->what), std::to_string(guard::kArmWaitMs)}));
      EndProcess(exit_code::kOsError);
    }
    usleep(kLookUs);
  }
}

// Told by the ending of every arming: the sequence goes in first, then the flag.
void OnArm(std::span<const PortWrite> emergency) {
  if (emergency.empty()) {
    if (g_guard_page != nullptr) g_guard_page->armed.store(0);
    return;
  }
  // The last moment before the voltage goes on, the hook already armed to switch it off:
  // never without a guardian to cover it.
  guard::EndIfHelperMissing();
  if (guard::Lapsed()) guard::EndForLapse();
  int port = 0;
  uint8_t reg = 0;
  if (!bus::PrinterRegister(emergency[0].port, port, reg)) return;
  // Only a ppdev port is the guardian's to drive.
  if (g_fds[port] < 0) return;
  WaitForTheHeartbeats();
  g_guard_page->port.store(static_cast<uint32_t>(port));
  uint32_t n = 0;
  for (const PortWrite& w : emergency) {
    int index = 0;
    if (n == guard::kMaxWrites || !bus::PrinterRegister(w.port, index, reg) || index != port) {
      break;
    }
    g_guard_page->reg[n] = reg;
    g_guard_page->value[n] = w.value;
    ++n;
  }
  g_guard_page->count.store(n);
  g_guard_page->armed.store(1);
}

// The guardian ended while the tool runs (someone killed it): the run ends at the next
// console write, as for a break.
void OnChildEnded(int, siginfo_t* info, void*) {
  if (info == nullptr || info->si_pid != g_guardian) return;
  int saved = errno;
  int status = 0;
  if (waitpid(g_guardian, &status, WNOHANG) == g_guardian) guard::NoteGone(status);
  errno = saved;
}

void WriteSequence() {
  int fd = g_fds[g_guard_page->port.load() & 1];
  uint32_t n = g_guard_page->count.load();
  for (uint32_t i = 0; i < n && i < guard::kMaxWrites; ++i) {
    PpdevWriteRegister(fd, g_guard_page->reg[i], g_guard_page->value[i]);
  }
}

// Returns the count of landed writes as it stood before the first write: a later value
// is a tool's write that landed after it.
uint64_t MakeSafe() {
  // Said before the first write: the tool, continued, must not write after these.
  g_guard_page->acted.store(1);
  uint64_t landed = g_guard_page->landed.load();
  WriteSequence();
  g_guard_page->armed.store(0);
  return landed;
}

// After acting on a stop. A write that had got past the tool's check of `acted` when the
// tool stopped lands once it is continued, after the sequence: at most one per thread,
// since every later one is refused. Each that lands moves the landed count; the sequence then
// goes out again, once the other thread's has had its moment too.
class Replay {
 public:
  void Acted(uint64_t landed) {
    covering_ = true;
    landed_ = landed;
  }
  void Check() {
    if (!covering_ || g_guard_page->landed.load() == landed_) return;
    usleep(kSettleUs);
    landed_ = g_guard_page->landed.load();
    WriteSequence();
  }

 private:
  static constexpr useconds_t kSettleUs = 1000;
  bool covering_ = false;
  uint64_t landed_ = 0;
};

// Progress, not the process state: with the voltage on, a heartbeat that stood still at
// every look for the whole limit is a tool that no longer moves, whatever stopped it. The
// tick thread's is watched while it runs. A row of short stops with the tool running
// between them moves every heartbeat in each gap, and never adds up. A guardian that was
// itself held between two looks (stopped together with the tool, a suspend) saw nothing
// stand still meanwhile: it starts its count again. Returns the heartbeats that stood
// still (1 << Beat) once one has for the limit, with each other one that stood still for
// half of it, 0 while none has.
class StillWatch {
 public:
  uint32_t Expired(bool armed) {
    uint64_t now = NowMs();
    bool held = last_ != 0 && now - last_ >= static_cast<uint64_t>(kHeldMs);
    last_ = now;
    uint32_t expired = 0, still = 0;
    for (uint32_t b : {guard::kMainFlowBeat, guard::kTickBeat}) {
      bool watched = armed && (b != guard::kTickBeat || g_guard_page->ticking.load() != 0);
      uint64_t beat = g_guard_page->beats[b].load();
      if (!watched || held || since_[b] == 0 || beat != beat_[b]) {
        since_[b] = watched ? now : 0;
        beat_[b] = beat;
        continue;
      }
      if (now - since_[b] >= static_cast<uint64_t>(guard::kStillLimitMs)) expired |= 1u << b;
      if (now - since_[b] >= static_cast<uint64_t>(guard::kStillLimitMs / 2)) still |= 1u << b;
    }
    return expired != 0 ? still : 0;
  }

 private:
  static constexpr int kHeldMs = guard::kStillLimitMs / 2;
  uint64_t last_ = 0;
  uint64_t since_[guard::kBeats] = {};
  uint64_t beat_[guard::kBeats] = {};
};

[[noreturn]] void Watch(pid_t tool, int pidfd) {
  StillWatch still;
  Replay replay;
  std::atomic<uint64_t>& own = g_guard_page->beats[guard::kGuardianBeat];
  while (true) {
    own.store(own.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    bool dead;
    if (pidfd >= 0) {
      struct pollfd p = {pidfd, POLLIN, 0};
      dead = poll(&p, 1, kWatchPeriodMs) > 0;
    } else {
      usleep(kWatchPeriodMs * 1000);
      dead = getppid() != tool;
    }
    replay.Check();
    bool armed = g_guard_page->armed.load() != 0;
    if (dead) {
      if (armed) {
        MakeSafe();
        char line[160];
        int len = snprintf(line, sizeof line,
                           "%.*s: guardian: the tool ended with the programming voltage on; "
                           "the programmer has been made safe\n",
                           static_cast<int>(ProgramName().size()), ProgramName().data());
        if (len > 0) (void)!write(2, line, static_cast<size_t>(len));
      }
      _exit(0);
    }
    if (uint32_t stood = still.Expired(armed); stood != 0) {
      g_guard_page->still.store(stood);
      replay.Acted(MakeSafe());
    }
  }
}

}  // namespace

void Start(const int (&fds)[2]) {
  if (fds[0] < 0 && fds[1] < 0) return;
  SetArmListener(OnArm);
  guard::Page* page = guard::MapPage();
  if (page == nullptr) {
    guard::NoteMissingHelper(MsgidEn("the guardian process"), errno);
    return;
  }
  g_guard_page = page;
  g_fds[0] = fds[0];
  g_fds[1] = fds[1];
  pid_t tool = getpid();
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, tool, 0));
  // In place before the fork: a guardian that dies at once is heard of too.
  struct sigaction sa = {};
  sa.sa_sigaction = OnChildEnded;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_NOCLDSTOP | SA_RESTART;
  struct sigaction saved;
  sigaction(SIGCHLD, &sa, &saved);
  sigset_t child, before;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  sigprocmask(SIG_BLOCK, &child, &before);
  pid_t pid = fork();
  if (pid < 0) {
    int error = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    sigaction(SIGCHLD, &saved, nullptr);
    if (pidfd >= 0) close(pidfd);
    guard::NoteMissingHelper(MsgidEn("the guardian process"), error);
    return;
  }
  if (pid == 0) {
    // Out of the tool's process group: Ctrl-C, Ctrl-Z and a hangup of the terminal are
    // the tool's to handle, and the guardian outlasts them to cover the tool's end.
    setsid();
    // A name of its own: `killall chipput` or `pkill chipput` aimed at a tool that hangs
    // must leave the one process that would make its end safe.
    prctl(PR_SET_NAME, "lptburn-guard");
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_IGN);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    // Only the port stays open: a chip file lock, the trace or a console pipe held here
    // would keep them from their owners.
    for (int other = 0; other < kMaxFds; ++other) {
      if (other != fds[0] && other != fds[1] && other != pidfd && other != 2) close(other);
    }
    Watch(tool, pidfd);
  }
  g_guardian = pid;
  guard::g_page = g_guard_page;
  // It must run the moment the tool dies or stops, however busy the cores.
  realtime::Raise(pid, pid, realtime::kHelperPriority);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (pidfd >= 0) close(pidfd);
}

}  // namespace guardian
