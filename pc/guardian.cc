// Guardian process.
#include "pc/guardian.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>

#include "pc/end/args.h"
#include "pc/end/ending.h"
#include "pc/machine/io_bus.h"

namespace guardian {
namespace {

constexpr int kMaxWrites = 32;
constexpr int kWatchPeriodMs = 10;
constexpr int kIdlePeriodMs = 100;
constexpr int kMaxFds = 4096;

struct Shared {
  std::atomic<uint32_t> armed;
  std::atomic<uint32_t> port;  // 0 LPT1, 1 LPT2
  std::atomic<uint32_t> count;
  uint8_t reg[kMaxWrites];
  uint8_t value[kMaxWrites];
};

Shared* g_shared = nullptr;
int g_fds[2] = {-1, -1};

// Told by the ending of every arming: the sequence goes in first, then the flag.
void OnArm(std::span<const PortWrite> emergency) {
  if (emergency.empty()) {
    g_shared->armed.store(0);
    return;
  }
  int port = emergency[0].port >= kLpt1Base ? 0 : 1;
  uint16_t base = port == 0 ? kLpt1Base : kLpt2Base;
  // Only a ppdev port is the guardian's to drive.
  if (g_fds[port] < 0) return;
  g_shared->port.store(static_cast<uint32_t>(port));
  uint32_t n = 0;
  for (const PortWrite& w : emergency) {
    if (n == kMaxWrites) break;
    g_shared->reg[n] = static_cast<uint8_t>(w.port - base);
    g_shared->value[n] = w.value;
    ++n;
  }
  g_shared->count.store(n);
  g_shared->armed.store(1);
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

void MakeSafe() {
  int fd = g_fds[g_shared->port.load() & 1];
  uint32_t n = g_shared->count.load();
  for (uint32_t i = 0; i < n && i < kMaxWrites; ++i) {
    unsigned char value = g_shared->value[i];
    unsigned long request = g_shared->reg[i] == 0 ? PPWDATA : PPWCONTROL;
    ioctl(fd, request, &value);
  }
  g_shared->armed.store(0);
}

uint64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

[[noreturn]] void Watch(pid_t tool, int pidfd) {
  uint64_t stopped_since = 0;
  while (true) {
    bool armed = g_shared->armed.load() != 0;
    bool dead;
    if (pidfd >= 0) {
      struct pollfd p = {pidfd, POLLIN, 0};
      dead = poll(&p, 1, armed ? kWatchPeriodMs : kIdlePeriodMs) > 0;
    } else {
      usleep((armed ? kWatchPeriodMs : kIdlePeriodMs) * 1000);
      dead = getppid() != tool;
    }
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
    if (armed && Stopped(tool)) {
      if (stopped_since == 0) stopped_since = NowMs();
      if (NowMs() - stopped_since >= static_cast<uint64_t>(kStoppedLimitMs)) MakeSafe();
    } else {
      stopped_since = 0;
    }
  }
}

}  // namespace

void Start(const int (&fds)[2]) {
  if (fds[0] < 0 && fds[1] < 0) return;
  void* p =
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  g_shared = new (p) Shared();
  g_fds[0] = fds[0];
  g_fds[1] = fds[1];
  pid_t tool = getpid();
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, tool, 0));
  pid_t child = fork();
  if (child < 0) {
    if (pidfd >= 0) close(pidfd);
    return;
  }
  if (child == 0) {
    // Out of the tool's process group: Ctrl-C, Ctrl-Z and a hangup of the terminal are
    // the tool's to handle, and the guardian outlasts them to cover the tool's end.
    setsid();
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_IGN);
    // Only the port stays open: a chip file lock, the trace or a console pipe held here
    // would keep them from their owners.
    for (int other = 0; other < kMaxFds; ++other) {
      if (other != fds[0] && other != fds[1] && other != pidfd && other != 2) close(other);
    }
    Watch(tool, pidfd);
  }
  if (pidfd >= 0) close(pidfd);
  SetArmListener(OnArm);
}

}  // namespace guardian
