// Start of a tool process on Linux.
#include "core/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/platform/args.h"
#include "core/platform/console.h"
#include "core/platform/files.h"
#include "core/platform/io_bus.h"
#include "core/platform/keyboard.h"
#include "core/platform/timer.h"

namespace {

void OnBreakSignal(int) { MarkBreak(); }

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
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnBreakSignal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a write blocked on a full pipe must return so the break can end it.
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // Broken pipes and file-size limits become errors of the call, not silent deaths that
  // skip the safe end.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

void PlatformStart(int argc, char** argv) {
  KeepStandardDescriptors();
  InstallSignals();
  SetArgs(argc, argv);
  // Run last registered first: the tick thread stops before the devices it drives go.
  OnEveryEnd(bus::DetachAll);
  OnEveryEnd(files::AbandonUnfinishedSaves);
  OnEveryEnd(keyboard::Restore);
  OnEveryEnd(timer::StopRealTicks);
  console::Start();
  keyboard::Start();
}
