// A ppdev emulator for tests, loaded with LD_PRELOAD into the real, unmodified tools. The
// path in LPTBURN_EMU_NODE behaves as /dev/parportN on parport_pc, with the project's
// simulated programmer behind the registers; everything else passes through.
//
// As in the kernel, the open file is the port's client: a process the tool forks shares
// it and can drive the port. Here the port's side (the claim, the registers and the
// simulated programmer itself) lives in a shared anonymous mapping made at open, which a
// fork shares, and one process-shared lock orders every ioctl as pp_do_mutex does. The
// live line state goes to the file LPTBURN_EMU_STATE, which a test reads while the tool
// runs and after it died. The device's own files (the chip file) are the kernel's, not
// the process's: closing them from the process leaves them open.
//
// Faithful to drivers/char/ppdev.c and parport_pc:
//   PPEXCL      only before the first claim (after it: 0 if already exclusive, else EINVAL)
//   PPCLAIM     registers the device on the first claim (ENXIO when another driver holds
//               the port) and loads its first state: control 0x0C, with bit 4 (the
//               acknowledge interrupt) set on a port with an IRQ, as parport_pc does for
//               ppdev, which always takes interrupts (Debian's kernel in QEMU, irq 7, writes
//               0x1C); a later claim restores the lines as released; EINVAL when claimed
//   PPSETMODE   claimed or not
//   register ioctls and PPRELEASE, PPDATADIR: EINVAL while not claimed
//   PPWCONTROL  takes bits 0-3 only (bit 5 set asks for reverse data); PPRCONTROL shows 0-3
//   PPDATADIR   data direction, control bit 5
//   PPRELEASE   keeps the lines as they are; so does the last close of a claimed port
//
// LPTBURN_EMU_SIM: TYPE:FILE[:OPTIONS] of the simulated programmer (as after "sim:").
// LPTBURN_EMU_FAULTS, comma separated:
//   lp            another driver is registered on the port: PPCLAIM fails with ENXIO
//   eacces        open fails with EACCES
//   fail_from=N   register ioctls fail with EIO from the Nth one on (counted from 1)
//   stall=N:M     the Nth ioctl takes M ms
//   tickstall=N:M the Nth ioctl from a thread other than the one that claimed the port (the
//                 tick thread, in the programming pass) takes M ms
//   tickcrash=N   the Nth register ioctl from a thread other than the process's main one
//                 faults (an illegal instruction) before it reaches the port
//   delay_us=D    every register ioctl takes D µs, as through a USB bridge
//   nort          real-time priority is refused (EPERM), as for a user without the right
//   stopw=V       the first data write of V (decimal or 0x hex) stops the process making it
//                 (SIGSTOP) before the port takes it, as a stop landing just before the
//                 call would; the write goes on once the process is continued
//   noirq         the port has no IRQ: the claim leaves control 0x0C
//   nofork        fork fails with EAGAIN, as under a process limit
//   nothread=N    the Nth thread the process starts (counted from 1) fails with EAGAIN
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "base/monotonic.h"
#include "pc/machine/clock.h"
#include "sim/sim_programmer.h"
#include "tests/ppdev_emu/emu_state.h"

namespace {

constexpr int kMaxFds = 4096;
constexpr uint8_t kClaimControl = 0x0C;
constexpr uint8_t kAckInterrupt = 0x10;
constexpr uint8_t kWriteMask = 0x0F;
constexpr uint8_t kReverseBit = 0x20;

struct Request {
  uint32_t request;
  int32_t tid;
  int32_t arg;
};

struct Reply {
  int32_t result;
  int32_t error;
  int32_t value;
};

struct Faults {
  bool lp = false;
  bool eacces = false;
  bool nort = false;
  long fail_from = 0;
  long stall_at = 0;
  long stall_ms = 0;
  long tick_stall_at = 0;
  long tick_stall_ms = 0;
  long tick_crash_at = 0;
  long delay_us = 0;
  long stop_value = -1;
  bool nofork = false;
  bool noirq = false;
  long nothread = 0;
};

bool g_emulated[kMaxFds];
// Descriptors the device holds (its chip file), which the tool never opened.
bool g_device_fds[kMaxFds];

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int RealClose(int fd) { return static_cast<int>(syscall(SYS_close, fd)); }

Faults ParseFaults() {
  Faults f;
  const char* text = getenv("LPTBURN_EMU_FAULTS");
  if (text == nullptr) return f;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string item(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (item == "lp") f.lp = true;
    if (item == "eacces") f.eacces = true;
    if (item == "nort") f.nort = true;
    if (item == "nofork") f.nofork = true;
    if (item == "noirq") f.noirq = true;
    if (item.rfind("nothread=", 0) == 0) f.nothread = atol(item.c_str() + 9);
    if (item.rfind("stopw=", 0) == 0) f.stop_value = strtol(item.c_str() + 6, nullptr, 0);
    if (item.rfind("fail_from=", 0) == 0) f.fail_from = atol(item.c_str() + 10);
    if (item.rfind("delay_us=", 0) == 0) f.delay_us = atol(item.c_str() + 9);
    if (item.rfind("stall=", 0) == 0) {
      f.stall_at = atol(item.c_str() + 6);
      size_t colon = item.find(':');
      if (colon != std::string::npos) f.stall_ms = atol(item.c_str() + colon + 1);
    }
    if (item.rfind("tickcrash=", 0) == 0) f.tick_crash_at = atol(item.c_str() + 10);
    if (item.rfind("tickstall=", 0) == 0) {
      f.tick_stall_at = atol(item.c_str() + 10);
      size_t colon = item.find(':');
      if (colon != std::string::npos) f.tick_stall_ms = atol(item.c_str() + colon + 1);
    }
  }
  return f;
}

// The switches as the environment gave them at exec, read once: the hooks below ask on
// every data write and every thread.
const Faults& ReadFaults() {
  static const Faults faults = ParseFaults();
  return faults;
}

void SleepUs(long us) {
  struct timespec ts = {us / 1000000, (us % 1000000) * 1000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

bool IsNode(const char* path) {
  static const char* const node = getenv("LPTBURN_EMU_NODE");
  return node != nullptr && path != nullptr && std::strcmp(node, path) == 0;
}

bool IsRegisterIoctl(uint32_t request) {
  return request == PPWDATA || request == PPRDATA || request == PPWCONTROL ||
         request == PPRCONTROL || request == PPRSTATUS || request == PPFCONTROL;
}

// The device side: one per open of the node.
class Server {
 public:
  Server(emu::LiveState* live, SimProgrammer* device, const ChipTypeRow& chip, Faults faults)
      : live_(live), device_(device), chip_(chip), faults_(faults) {}

  Reply Handle(const Request& rq) {
    ++count_;
    if (faults_.stall_at != 0 && count_ == faults_.stall_at) SleepUs(faults_.stall_ms * 1000);
    if (first_tid_ == 0) first_tid_ = rq.tid;
    if (rq.tid != first_tid_ && ++other_thread_count_ == faults_.tick_stall_at) {
      SleepUs(faults_.tick_stall_ms * 1000);
    }
    Reply rp = {0, 0, 0};
    auto fail = [&rp](int err) {
      rp.result = -1;
      rp.error = err;
    };
    bool reg = IsRegisterIoctl(rq.request);
    if (reg && faults_.delay_us > 0) SleepUs(faults_.delay_us);
    if (rq.request == PPEXCL) {
      if (registered_) {
        if (!exclusive_) fail(EINVAL);
      } else {
        exclusive_ = true;
      }
    } else if (rq.request == PPCLAIM) {
      if (claimed_) {
        fail(EINVAL);
      } else if (!registered_ && faults_.lp && exclusive_) {
        fail(ENXIO);
      } else {
        if (!registered_) SetControl(faults_.noirq ? kClaimControl : kClaimControl | kAckInterrupt);
        registered_ = true;
        claimed_ = true;
      }
    } else if (rq.request == PPSETMODE) {
      mode_ = rq.arg;
    } else if (!claimed_) {
      fail(rq.request == PPRELEASE || reg || rq.request == PPDATADIR ? EINVAL : ENOTTY);
    } else if (reg && faults_.fail_from != 0 && ++register_count_ >= faults_.fail_from) {
      fail(EIO);
    } else {
      switch (rq.request) {
        case PPRELEASE:
          claimed_ = false;
          break;
        case PPDATADIR:
          SetControl(rq.arg != 0 ? (ctr_ | kReverseBit) : (ctr_ & ~kReverseBit));
          break;
        case PPWDATA:
          device_->Write(kDataRegister, static_cast<uint8_t>(rq.arg));
          break;
        case PPRDATA:
          rp.value = device_->Read(kDataRegister);
          break;
        case PPWCONTROL: {
          uint8_t d = static_cast<uint8_t>(rq.arg);
          uint8_t ctr = ctr_;
          if ((d & kReverseBit) != 0) ctr |= kReverseBit;
          SetControl(static_cast<uint8_t>((ctr & ~kWriteMask) | (d & kWriteMask)));
          break;
        }
        case PPRCONTROL:
          rp.value = ctr_ & kWriteMask;
          break;
        case PPRSTATUS:
          rp.value = device_->Read(kStatusRegister);
          break;
        default:
          fail(ENOTTY);
      }
    }
    Record(rq, rp);
    return rp;
  }

 private:
  void SetControl(uint8_t ctr) {
    ctr_ = ctr;
    device_->Write(kControlRegister, ctr);
  }

  bool ProgramCondition() const {
    const SimProgrammer& d = *device_;
    bool on =
        d.LineLevel(emu::kVppN) == 0 && d.LineLevel(emu::kCeN) == 0 && d.LineLevel(emu::kOeN) == 1;
    return on && (chip_.PulsesOnCe() || d.LineLevel(SimProgrammer::kA14Pgm) == 0);
  }

  void Record(const Request& rq, const Reply& rp) {
    uint64_t now = base::MonotonicNs();
    uint32_t i = live_->log_count.load();
    if (i < emu::kLogEntries) {
      bool written = rq.request == PPWDATA || rq.request == PPWCONTROL || rq.request == PPSETMODE ||
                     rq.request == PPDATADIR;
      live_->log[i] = {rq.request,
                       written ? rq.arg : rp.value,
                       static_cast<uint8_t>(rp.result != 0),
                       static_cast<uint16_t>(rp.error),
                       rq.tid,
                       now};
      live_->log_count.store(i + 1);
    }
    for (int line = 0; line < 8; ++line) live_->lines[line] = device_->LineLevel(line);
    live_->claimed = claimed_ ? 1 : 0;
    live_->control_register = ctr_;
    bool vpp = device_->LineLevel(emu::kVppN) == 0;
    if (vpp && live_->voltage_on_since_ns == 0) live_->voltage_on_since_ns = now;
    if (!vpp && live_->voltage_on_since_ns != 0) {
      live_->voltage_on_since_ns = 0;
      live_->voltage_off_at_ns = now;
    }
    bool programming = ProgramCondition();
    if (programming && live_->programming == 0) live_->programming_since_ns = now;
    if (!programming && live_->programming != 0) {
      uint32_t p = live_->pulse_count.load();
      if (p < emu::kPulseEntries) {
        live_->pulse_ns[p] = static_cast<uint32_t>(now - live_->programming_since_ns);
        live_->pulse_count.store(p + 1);
      }
      live_->programming_since_ns = 0;
    }
    live_->programming = programming ? 1 : 0;
  }

  emu::LiveState* live_;
  SimProgrammer* device_;
  ChipTypeRow chip_;
  Faults faults_;
  long count_ = 0;
  long register_count_ = 0;
  int32_t first_tid_ = 0;
  long other_thread_count_ = 0;
  bool registered_ = false;
  bool exclusive_ = false;
  bool claimed_ = false;
  int mode_ = IEEE1284_MODE_COMPAT;
  // The control register as the port last wrote it; the BIOS leaves 0x0C.
  uint8_t ctr_ = kClaimControl;
};

emu::LiveState* MapState() {
  const char* path = getenv("LPTBURN_EMU_STATE");
  if (path == nullptr) return nullptr;
  int fd = Real<int (*)(const char*, int, ...)>("open")(
      path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, sizeof(emu::LiveState)) != 0) return nullptr;
  void* p = mmap(nullptr, sizeof(emu::LiveState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  RealClose(fd);
  if (p == MAP_FAILED) return nullptr;
  auto* live = static_cast<emu::LiveState*>(p);
  for (int line = 0; line < 8; ++line) live->lines[line] = 1;
  live->magic = emu::kMagic;
  return live;
}

// The port's side of one open file, shared by every process forked from its opener.
struct Port {
  // pp_do_mutex: the thread holding it (0 when free), in which process, and how many times
  // it was taken, so that a waiter tells one long hold from many short ones.
  std::atomic<int32_t> holder;
  std::atomic<int32_t> holder_pid;
  std::atomic<uint32_t> taken;
  std::atomic<bool> stopped;  // the stop of stopw has been made
  Server* server;
  alignas(SimProgrammer) unsigned char device[sizeof(SimProgrammer)];
  alignas(Server) unsigned char server_space[sizeof(Server)];
};

Port* g_ports[kMaxFds];

int OpenNode(int flags) {
  Faults faults = ReadFaults();
  if (faults.eacces) {
    errno = EACCES;
    return -1;
  }
  emu::LiveState* live = MapState();
  if (live == nullptr) {
    errno = EIO;
    return -1;
  }
  // The device times its program pulses on the real clock (this library's own copy).
  pcclock::Start(ClockMode::kReal);
  const char* sim = getenv("LPTBURN_EMU_SIM");
  std::string error;
  bool busy = false;
  // The device's files are opened past what the tool itself uses, and marked as the
  // device's.
  int before = Real<int (*)(const char*, int, ...)>("open")("/dev/null", O_RDONLY | O_CLOEXEC);
  SimDescriptor d;
  std::unique_ptr<SimProgrammer> device;
  if (ParseSimDescriptor(sim != nullptr ? sim : "", d, error)) {
    device = OpenSimProgrammer(d, error, busy);
  }
  int after = Real<int (*)(const char*, int, ...)>("open")("/dev/null", O_RDONLY | O_CLOEXEC);
  for (int fd = before + 1; fd >= 0 && fd < after && fd < kMaxFds; ++fd) g_device_fds[fd] = true;
  RealClose(before);
  RealClose(after);
  if (!device) {
    errno = EIO;
    return -1;
  }
  void* p = mmap(nullptr, sizeof(Port), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return -1;
  auto* port = new (p) Port();
  auto* shared_device = new (port->device) SimProgrammer(std::move(*device));
  port->server = new (port->server_space) Server(live, shared_device, d.chip, faults);
  // The descriptor a process holds for the port: any open file will do to keep its number.
  int fd = Real<int (*)(const char*, int, ...)>("open")("/dev/null", O_RDWR | (flags & O_CLOEXEC));
  if (fd < 0 || fd >= kMaxFds) return -1;
  g_emulated[fd] = true;
  g_ports[fd] = port;
  live->open_files = 1;
  return fd;
}

// A crash of a thread of the tool other than its main one (the tick thread in the
// programming pass), before the call takes the port's lock.
void OtherThreadFaults(const Request& rq) {
  static std::atomic<long> calls{0};
  const Faults& f = ReadFaults();
  if (f.tick_crash_at == 0 || rq.tid == getpid() || !IsRegisterIoctl(rq.request)) return;
  if (++calls == f.tick_crash_at) __builtin_trap();
}

// Whether the thread runs or may run at once ('R'): not stopped, held by a tracer, frozen,
// asleep or gone.
bool Running(int32_t pid, int32_t tid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task/%d/stat", pid, tid);
  int fd = Real<int (*)(const char*, int, ...)>("open")(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  ssize_t n = read(fd, text, sizeof text - 1);
  RealClose(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  const char* paren = strrchr(text, ')');
  return paren != nullptr && paren[1] == ' ' && paren[2] == 'R';
}

long Futex(std::atomic<int32_t>& word, int op, int32_t value, const struct timespec* timeout) {
  // Shared between processes: not a private futex.
  return syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), op, value, timeout, nullptr, 0);
}

// The kernel takes pp_do_mutex inside the ioctl, where no stop, tracer or freezer can hold a
// task, and a task that dies lets it go. Here the holder is a user-space thread that any of
// those can hold: a waiter that saw one hold last for kTakeOverNs, by a thread that is not
// running, takes it over, as if that thread's ioctl came after its own. Its chip-file write
// is such a hold too, when the file system is slow.
void Lock(Port& port, int32_t tid) {
  constexpr uint64_t kTakeOverNs = 20000000;
  constexpr struct timespec kLook = {0, 1000000};
  int32_t seen_holder = 0;
  uint32_t seen_taken = 0;
  uint64_t seen_since = 0;
  for (;;) {
    int32_t free = 0;
    if (port.holder.compare_exchange_strong(free, tid)) break;
    int32_t holder = free;
    uint32_t taken = port.taken.load();
    uint64_t now = base::MonotonicNs();
    if (holder != seen_holder || taken != seen_taken) {
      seen_holder = holder;
      seen_taken = taken;
      seen_since = now;
    } else if (now - seen_since >= kTakeOverNs && !Running(port.holder_pid.load(), holder) &&
               port.holder.compare_exchange_strong(holder, tid)) {
      break;
    }
    Futex(port.holder, FUTEX_WAIT, holder, &kLook);
  }
  port.holder_pid.store(getpid());
  port.taken.fetch_add(1);
}

void Unlock(Port& port, int32_t tid) {
  // Taken over while this thread was held: the port is another's now.
  int32_t mine = tid;
  if (!port.holder.compare_exchange_strong(mine, 0)) return;
  Futex(port.holder, FUTEX_WAKE, 1, nullptr);
}

int Call(int fd, unsigned long request, void* arg) {
  Request rq = {static_cast<uint32_t>(request), static_cast<int32_t>(gettid()), 0};
  if (request == PPWDATA || request == PPWCONTROL) rq.arg = *static_cast<unsigned char*>(arg);
  if (request == PPSETMODE || request == PPDATADIR) rq.arg = *static_cast<int*>(arg);
  Port* port = g_ports[fd];
  if (request == PPWDATA && ReadFaults().stop_value == rq.arg && !port->stopped.exchange(true)) {
    kill(getpid(), SIGSTOP);
  }
  OtherThreadFaults(rq);
  Lock(*port, rq.tid);
  Reply rp = port->server->Handle(rq);
  Unlock(*port, rq.tid);
  if (request == PPRDATA || request == PPRCONTROL || request == PPRSTATUS) {
    *static_cast<unsigned char*>(arg) = static_cast<unsigned char>(rp.value);
  }
  if (rp.result != 0) errno = rp.error;
  return rp.result;
}

}  // namespace

extern "C" {

// The mode argument is there only with O_CREAT.
#define LPTBURN_EMU_OPEN(name)                                                        \
  __attribute__((visibility("default"))) int name(const char* path, int flags, ...) { \
    mode_t mode = 0;                                                                  \
    if ((flags & O_CREAT) != 0) {                                                     \
      va_list ap;                                                                     \
      va_start(ap, flags);                                                            \
      mode = static_cast<mode_t>(va_arg(ap, int));                                    \
      va_end(ap);                                                                     \
    }                                                                                 \
    if (IsNode(path)) return OpenNode(flags);                                         \
    return Real<int (*)(const char*, int, ...)>(#name)(path, flags, mode);            \
  }

LPTBURN_EMU_OPEN(open)
LPTBURN_EMU_OPEN(open64)

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (fd >= 0 && fd < kMaxFds && g_emulated[fd]) return Call(fd, request, arg);
  return Real<int (*)(int, unsigned long, ...)>("ioctl")(fd, request, arg);
}

__attribute__((visibility("default"))) int close(int fd) {
  if (fd >= 0 && fd < kMaxFds) {
    if (g_device_fds[fd]) return 0;
    g_emulated[fd] = false;
  }
  return RealClose(fd);
}

__attribute__((visibility("default"))) pid_t fork() {
  if (ReadFaults().nofork) {
    errno = EAGAIN;
    return -1;
  }
  return Real<pid_t (*)()>("fork")();
}

__attribute__((visibility("default"))) int pthread_create(pthread_t* thread,
                                                          const pthread_attr_t* attr,
                                                          void* (*start)(void*), void* arg) {
  static std::atomic<long> started{0};
  if (++started == ReadFaults().nothread) return EAGAIN;
  return Real<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>(
      "pthread_create")(thread, attr, start, arg);
}

__attribute__((visibility("default"))) int pthread_setschedparam(pthread_t thread, int policy,
                                                                 const struct sched_param* param) {
  if (ReadFaults().nort && policy != SCHED_OTHER) return EPERM;
  return Real<int (*)(pthread_t, int, const struct sched_param*)>("pthread_setschedparam")(
      thread, policy, param);
}

__attribute__((visibility("default"))) int sched_setscheduler(pid_t pid, int policy,
                                                              const struct sched_param* param) {
  if (ReadFaults().nort && policy != SCHED_OTHER) {
    errno = EPERM;
    return -1;
  }
  return Real<int (*)(pid_t, int, const struct sched_param*)>("sched_setscheduler")(pid, policy,
                                                                                    param);
}

}  // extern "C"
