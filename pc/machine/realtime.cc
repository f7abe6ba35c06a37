// Real-time priority: the kernel's, else RealtimeKit's. RealtimeKit (rtkit-daemon) hands
// SCHED_RR to a thread of a user process over the system bus, but only to a process whose
// RLIMIT_RTTIME is set within its own limit, so that a thread that spins instead of
// sleeping gets SIGXCPU (an ending signal here: the safe end) instead of a core for good.
// sd-bus is libsystemd's, opened only when RealtimeKit is to be asked: linked, it cost every
// run (--help included) seven more libraries at start-up, and a system without it could not
// run the tools at all, though RealtimeKit is only the last way to the priority.
#include "pc/machine/realtime.h"

#include <dlfcn.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "pc/end/language.h"

namespace realtime {
namespace {

constexpr const char* kKitService = "org.freedesktop.RealtimeKit1";
constexpr const char* kKitPath = "/org/freedesktop/RealtimeKit1";
constexpr const char* kKitInterface = "org.freedesktop.RealtimeKit1";
// The voltage is off while the tool asks, but a user waits at the start: a daemon that is
// being started on demand gets this long.
constexpr uint64_t kKitTimeoutUs = 5000000;

// The versioned soname: the ABI below is libsystemd's since it began, and a build needs
// neither its headers nor its development link.
constexpr const char* kSystemdSoname = "libsystemd.so.0";

std::atomic<Want> g_want{Want::kAuto};

// sd-bus's own types as its ABI has them: the bus and the message are opaque, the error a
// public struct of two strings and a flag.
struct SdBus;
struct SdBusMessage;
struct SdBusError {
  const char* name = nullptr;
  const char* message = nullptr;
  int need_free = 0;
};

// The few calls of libsystemd's this file makes, found by name once it is open.
struct SdBusCalls {
  int (*open_system)(SdBus** bus) = nullptr;
  int (*set_method_call_timeout)(SdBus* bus, uint64_t usec) = nullptr;
  int (*get_property_trivial)(SdBus* bus, const char* destination, const char* path,
                              const char* interface, const char* member, SdBusError* error,
                              char type, void* value) = nullptr;
  int (*call_method)(SdBus* bus, const char* destination, const char* path, const char* interface,
                     const char* member, SdBusError* error, SdBusMessage** reply, const char* types,
                     ...) = nullptr;
  void (*error_free)(SdBusError* error) = nullptr;
  SdBus* (*flush_close_unref)(SdBus* bus) = nullptr;
  // Why they are not there: dlerror's words, empty once every call was found.
  std::string missing;
};

template <typename Function>
bool Find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

SdBusCalls OpenSdBus() {
  SdBusCalls calls;
  // Kept open for the process's life: the calls are taken again at the next thread's ask.
  void* library = dlopen(kSystemdSoname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    calls.missing = dlerror();
    return calls;
  }
  if (!Find(library, "sd_bus_open_system", calls.open_system) ||
      !Find(library, "sd_bus_set_method_call_timeout", calls.set_method_call_timeout) ||
      !Find(library, "sd_bus_get_property_trivial", calls.get_property_trivial) ||
      !Find(library, "sd_bus_call_method", calls.call_method) ||
      !Find(library, "sd_bus_error_free", calls.error_free) ||
      !Find(library, "sd_bus_flush_close_unref", calls.flush_close_unref)) {
    calls.missing = dlerror();
  }
  return calls;
}

// Opened at the first ask, by whichever thread asks first.
const SdBusCalls& SdBusOnce() {
  static const SdBusCalls calls = OpenSdBus();
  return calls;
}

std::string Reason(const SdBusError& error, int r) {
  if (error.message != nullptr && error.message[0] != '\0') return error.message;
  return std::strerror(-r);
}

// RealtimeKit's rule: a hard limit on real-time CPU time no greater than its maximum. The
// soft limit sits below it, so the kernel warns with SIGXCPU before it kills. Set on the
// process that is to run the thread, which for the guardian is not this one.
bool LimitRealtimeCpu(pid_t pid, int64_t kit_max_us) {
  struct rlimit limit;
  if (prlimit(pid, RLIMIT_RTTIME, nullptr, &limit) != 0) return false;
  rlim_t hard = static_cast<rlim_t>(kit_max_us);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < hard) hard = limit.rlim_max;
  rlim_t soft = hard / 2;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < soft) soft = limit.rlim_cur;
  struct rlimit wanted = {soft, hard};
  return prlimit(pid, RLIMIT_RTTIME, &wanted, nullptr) == 0;
}

// Asks RealtimeKit; the priority it gave, or 0 with the reason.
int AskRealtimeKit(pid_t pid, pid_t tid, int priority, std::string& reason) {
  const SdBusCalls& sd = SdBusOnce();
  if (!sd.missing.empty()) {
    reason = Fill(TrEn("not there (%s)"), {sd.missing});
    return 0;
  }
  SdBus* bus = nullptr;
  int r = sd.open_system(&bus);
  if (r < 0) {
    reason = Fill(TrEn("no system bus (%s)"), {std::strerror(-r)});
    return 0;
  }
  sd.set_method_call_timeout(bus, kKitTimeoutUs);
  SdBusError error;
  int32_t max_priority = 0;
  int64_t max_rttime_us = 0;
  int given = 0;
  r = sd.get_property_trivial(bus, kKitService, kKitPath, kKitInterface, "MaxRealtimePriority",
                              &error, 'i', &max_priority);
  if (r >= 0) {
    r = sd.get_property_trivial(bus, kKitService, kKitPath, kKitInterface, "RTTimeUSecMax", &error,
                                'x', &max_rttime_us);
  }
  if (r < 0) {
    reason = Reason(error, r);
  } else if (max_priority < 1 || max_rttime_us < 1) {
    reason = TrEn("it grants no real-time priority here");
  } else if (!LimitRealtimeCpu(pid, max_rttime_us)) {
    reason = Fill(TrEn("RLIMIT_RTTIME cannot be set (%s)"), {std::strerror(errno)});
  } else {
    int asked = std::min(priority, static_cast<int>(max_priority));
    r = sd.call_method(bus, kKitService, kKitPath, kKitInterface, "MakeThreadRealtimeWithPID",
                       &error, nullptr, "ttu", static_cast<uint64_t>(pid),
                       static_cast<uint64_t>(tid), static_cast<uint32_t>(asked));
    if (r >= 0) {
      given = asked;
    } else {
      reason = Reason(error, r);
    }
  }
  sd.error_free(&error);
  sd.flush_close_unref(bus);
  return given;
}

}  // namespace

void SetWant(Want want) { g_want = want; }
Want Wanted() { return g_want; }

Grant Raise(pid_t pid, pid_t tid, int priority) {
  Grant grant;
  if (g_want == Want::kOff) return grant;
  struct sched_param param = {};
  param.sched_priority = priority;
  // A child the thread's process forks (the guardian from the main flow, a shell from a
  // hook) must not inherit a claim on a core.
  if (sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0) {
    grant.from = Grant::From::kKernel;
    grant.priority = priority;
    return grant;
  }
  grant.kernel_error = errno;
  // An rtprio limit below the wanted priority still grants that much.
  struct rlimit limit;
  if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0 &&
      limit.rlim_cur < static_cast<rlim_t>(priority)) {
    param.sched_priority = static_cast<int>(limit.rlim_cur);
    if (sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0) {
      grant.from = Grant::From::kKernel;
      grant.priority = param.sched_priority;
      return grant;
    }
  }
  int given = AskRealtimeKit(pid, tid, priority, grant.kit_reason);
  if (given > 0) {
    grant.from = Grant::From::kRealtimeKit;
    grant.priority = given;
  }
  return grant;
}

const char* SourceName(Grant::From from) {
  switch (from) {
    case Grant::From::kKernel:
      return MsgidEn("the kernel");
    case Grant::From::kRealtimeKit:
      return "RealtimeKit";
    case Grant::From::kNone:
      break;
  }
  return MsgidEn("nobody");
}

}  // namespace realtime
