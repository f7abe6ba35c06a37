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
#include "pc/machine/io_bus.h"
#include "pc/machine/ppdev_port.h"

namespace guardian {
namespace {

constexpr int kWatchPeriodMs = 10;
constexpr int kIdlePeriodMs = 100;
constexpr int kMaxFds = 4096;

guard::Page* g_shared = nullptr;
int g_fds[2] = {-1, -1};
pid_t g_guardian = -1;

// Told by the ending of every arming: the sequence goes in first, then the flag.
void OnArm(std::span<const PortWrite> emergency) {
  if (emergency.empty()) {
    if (g_shared != nullptr) g_shared->armed.store(0);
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
  g_shared->port.store(static_cast<uint32_t>(port));
  uint32_t n = 0;
  for (const PortWrite& w : emergency) {
    int index = 0;
    if (n == guard::kMaxWrites || !bus::PrinterRegister(w.port, index, reg) || index != port) {
      break;
    }
    g_shared->reg[n] = reg;
    g_shared->value[n] = w.value;
    ++n;
  }
  g_shared->count.store(n);
  g_shared->armed.store(1);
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

// 'T' (stopped) or 't' (stopped by a tracer) in /proc/PID/stat.
bool Stopped(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  // The name in parentheses may hold anything; the state follows the last ')'.
  const char* close_paren = strrchr(text, ')');
  return close_paren != nullptr && (close_paren[2] == 'T' || close_paren[2] == 't');
}

void WriteSequence() {
  int fd = g_fds[g_shared->port.load() & 1];
  uint32_t n = g_shared->count.load();
  for (uint32_t i = 0; i < n && i < guard::kMaxWrites; ++i) {
    PpdevWriteRegister(fd, g_shared->reg[i], g_shared->value[i]);
  }
}

// Returns the heartbeat as it stood before the first write: a later value is a tool's
// write that landed after it.
uint64_t MakeSafe() {
  // Said before the first write: the tool, continued, must not write after these.
  g_shared->acted.store(1);
  uint64_t heartbeat = g_shared->heartbeat.load();
  WriteSequence();
  g_shared->armed.store(0);
  return heartbeat;
}

// After acting on a stop. A write that had got past the tool's check of `acted` when the
// tool stopped lands once it is continued, after the sequence: at most one per thread,
// since every later one is refused. Each that lands moves the heartbeat; the sequence then
// goes out again, once the other thread's has had its moment too.
class Replay {
 public:
  void Acted(uint64_t heartbeat) {
    covering_ = true;
    heartbeat_ = heartbeat;
  }
  bool Covering() const { return covering_; }
  void Check() {
    if (!covering_ || g_shared->heartbeat.load() == heartbeat_) return;
    usleep(kSettleUs);
    heartbeat_ = g_shared->heartbeat.load();
    WriteSequence();
  }

 private:
  static constexpr useconds_t kSettleUs = 1000;
  bool covering_ = false;
  uint64_t heartbeat_ = 0;
};

uint64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// One continuous stop: stopped at every look, and not one port write, for the whole limit.
// A row of short stops with the tool running (and writing) between them never adds up.
class StopWatch {
 public:
  bool Expired(bool stopped, uint64_t heartbeat) {
    if (!stopped || since_ == 0 || heartbeat != heartbeat_) {
      since_ = stopped ? NowMs() : 0;
      heartbeat_ = heartbeat;
      return false;
    }
    return NowMs() - since_ >= static_cast<uint64_t>(kStoppedLimitMs);
  }

 private:
  uint64_t since_ = 0;
  uint64_t heartbeat_ = 0;
};

[[noreturn]] void Watch(pid_t tool, int pidfd) {
  StopWatch stop;
  Replay replay;
  while (true) {
    bool armed = g_shared->armed.load() != 0;
    int period = armed || replay.Covering() ? kWatchPeriodMs : kIdlePeriodMs;
    bool dead;
    if (pidfd >= 0) {
      struct pollfd p = {pidfd, POLLIN, 0};
      dead = poll(&p, 1, period) > 0;
    } else {
      usleep(period * 1000);
      dead = getppid() != tool;
    }
    replay.Check();
    armed = g_shared->armed.load() != 0;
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
    bool stopped = armed && Stopped(tool);
    if (stop.Expired(stopped, g_shared->heartbeat.load())) replay.Acted(MakeSafe());
  }
}

}  // namespace

void Start(const int (&fds)[2]) {
  if (fds[0] < 0 && fds[1] < 0) return;
  SetArmListener(OnArm);
  guard::Page* page = guard::MapPage();
  if (page == nullptr) {
    guard::NoteMissingHelper("the guardian process", errno);
    return;
  }
  g_shared = page;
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
    guard::NoteMissingHelper("the guardian process", error);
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
  guard::g_page = g_shared;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (pidfd >= 0) close(pidfd);
}

}  // namespace guardian
