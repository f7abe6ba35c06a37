// Start of a tool process on Linux.
#include "pc/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "pc/dos/console.h"
#include "pc/dos/files.h"
#include "pc/dos/keyboard.h"
#include "pc/end/args.h"
#include "pc/end/guard.h"
#include "pc/end/standing.h"
#include "pc/machine/io_bus.h"
#include "pc/machine/timer.h"

namespace {

constexpr size_t kAltStackBytes = size_t{64} * 1024;

void OnBreakSignal(int) { MarkBreak(); }

void OnEndingSignal(int signal) { MarkEndingSignal(signal); }

void OnCrashSignal(int signal, siginfo_t* info, void*) {
  // Sent by another process (kill -SEGV): nothing is broken, so the orderly end serves.
  if (info != nullptr && info->si_code <= 0 && info->si_pid != getpid()) {
    MarkEndingSignal(signal);
    return;
  }
  EmergencyEnd();
  DieOfSignal(signal);
}

void OnStopSignal(int signal) {
  // Never stopped with the voltage on: the stop waits until the programming pass has
  // switched it off.
  if (ProgrammerPowered()) {
    DeferStop(signal);
    return;
  }
  keyboard::StopForJobControl(signal);
}

void OnContinue(int) { keyboard::Retake(); }

[[noreturn]] void OnTerminate() {
  EmergencyEnd();
  DieOfSignal(SIGABRT);
}

void Install(int signal, void (*handler)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a write blocked on a full pipe must return so the break can end it.
  sa.sa_flags = 0;
  sigaction(signal, &sa, nullptr);
}

bool Ignored(int signal) {
  struct sigaction now = {};
  return sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

// A closed standard descriptor would be handed to the next open file, and console text
// would then land in a chip file. /dev/null read-only keeps the slot: reads see end of
// file (a keystroke), writes fail with EBADF as on a closed descriptor.
void KeepStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int n = open("/dev/null", O_RDONLY);
    if (n >= 0 && n != fd) {
      dup2(n, fd);
      close(n);
    }
  }
}

void InstallSignals() {
  // A crash from a blown stack still needs a stack to run on.
  static char alt_stack[kAltStackBytes];
  stack_t ss = {};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  sigaltstack(&ss, nullptr);
  for (int signal = 1; signal < SIGRTMIN; ++signal) {
    switch (HandlingOf(signal)) {
      case SignalHandling::kBreak:
        // Ignored at the start is nohup's word: a user who wants the run to outlast the
        // terminal must not lose the chip to the hang-up.
        if (signal == SIGHUP && Ignored(signal)) break;
        Install(signal, OnBreakSignal);
        break;
      case SignalHandling::kEnd:
        Install(signal, OnEndingSignal);
        break;
      case SignalHandling::kCrash: {
        struct sigaction sa = {};
        sa.sa_sigaction = OnCrashSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigaction(signal, &sa, nullptr);
        break;
      }
      case SignalHandling::kStop:
        Install(signal, OnStopSignal);
        break;
      case SignalHandling::kContinue:
        Install(signal, OnContinue);
        break;
      case SignalHandling::kIgnore:
        std::signal(signal, SIG_IGN);
        break;
      case SignalHandling::kDefault:
        break;
    }
  }
  // Real-time signals end a process by default too.
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) Install(signal, OnEndingSignal);
  std::set_terminate(OnTerminate);
  // A blocked mask survives fork and exec: a parent that had these blocked when it started
  // the tool (a test harness busy in a handler of its own, say) would leave a break at the
  // prompt unheard for good.
  sigset_t handled;
  sigemptyset(&handled);
  for (int signal = 1; signal < NSIG; ++signal) {
    SignalHandling h = HandlingOf(signal);
    if (h != SignalHandling::kDefault && h != SignalHandling::kIgnore) sigaddset(&handled, signal);
  }
  sigprocmask(SIG_UNBLOCK, &handled, nullptr);
}

}  // namespace

SignalHandling HandlingOf(int signal) {
  switch (signal) {
    case SIGINT:
    case SIGTERM:
    case SIGHUP:
      return SignalHandling::kBreak;
    case SIGQUIT:
    case SIGUSR1:
    case SIGUSR2:
    case SIGALRM:
    case SIGVTALRM:
    case SIGPROF:
    case SIGXCPU:
    case SIGPWR:
    case SIGSTKFLT:
    case SIGIO:
      return SignalHandling::kEnd;
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
    case SIGILL:
    case SIGABRT:
    case SIGTRAP:
    case SIGSYS:
      return SignalHandling::kCrash;
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
      return SignalHandling::kStop;
    case SIGCONT:
      return SignalHandling::kContinue;
    // Broken pipes and file-size limits become errors of the call, not silent deaths that
    // skip the safe end.
    case SIGPIPE:
    case SIGXFSZ:
      return SignalHandling::kIgnore;
    default:
      return SignalHandling::kDefault;
  }
}

void EmergencyEnd() {
  if (ProgrammerPowered()) {
    bus::Freeze();
    for (const PortWrite& w : EmergencyWrites()) bus::EmergencyWrite(w.port, w.value);
  }
  keyboard::Restore();
  files::AbandonUnfinishedSavesFromSignal();
}

void PlatformStart(int argc, char** argv) {
  KeepStandardDescriptors();
  InstallSignals();
  SetArgs(argc, argv);
  // Run last registered first: the tick thread stops before the devices it drives go.
  OnEveryEnd(bus::DetachAll);
  OnEveryEnd(files::AbandonUnfinishedSaves);
  OnEveryEnd(keyboard::Restore);
  OnEveryEnd(timer::EndRealTicks);
  console::Start();
  keyboard::Start();
  // A wait with the voltage on ends the run as the console's next write would.
  guard::SetWaitAction(ActOnPendingBreak);
  SetStandingLine(standing::Line);
}
