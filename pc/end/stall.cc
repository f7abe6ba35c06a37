// Bounded writes to outputs that may stop taking bytes.
#include "pc/end/stall.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "pc/end/ending.h"
#include "pc/end/language.h"

namespace stall {
namespace {

// A break that comes in the middle of a wait is seen within a slice, even one that came
// just before the poll began.
constexpr int kSliceMs = 10;
constexpr size_t kTerminalPiece = 256;
// An output that took nothing for this long when a break came had stopped; a slow reader
// on a busy machine (a terminal emulator, a test) takes far less to come back.
constexpr int64_t kHeldMs = 250;

std::string g_noted;

int64_t NowMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void SayNoted() {
  if (g_noted.empty()) return;
  std::string line =
      PlatformLine(Fill(TrEn("%s stopped taking bytes; the tool did not wait for it"), {g_noted}));
  struct pollfd p = {2, POLLOUT, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & POLLOUT) != 0) {
    ssize_t ignored = ::write(2, line.data(), std::min(line.size(), PieceFor(2)));
    (void)ignored;
  }
  g_noted.clear();
}

size_t PieceFor(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return kTerminalPiece;
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return SIZE_MAX;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return PIPE_BUF;
  return kTerminalPiece;
}

namespace {

// For a pipe or terminal that reported no room: a descriptor that never blocks, so a
// write takes what fits (a pipe of one page may take a few more bytes while poll says it
// is full). A pipe the tool opened itself (a log, a dump) is made non-blocking; for the
// standard streams, whose description the shell shares, the same pipe or terminal is
// opened again through /proc, and closed after the write so that no copy outlives it.
// -1 where none can be had (a socket): then each try is a poll and a piece.
int NonblockingFor(int fd, bool& opened) {
  opened = false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))) return -1;
  constexpr int kStandardStreams = 3;
  if (fd >= kStandardStreams) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
  }
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  int own = open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  opened = own >= 0;
  return own;
}

// One try: what `fd` takes of `data` now; -1 with errno when it took nothing.
ssize_t TryWrite(int fd, int own, std::string_view data, size_t piece) {
  if (own >= 0) return ::write(own, data.data(), data.size());
  struct pollfd p = {fd, POLLOUT, 0};
  int ready = poll(&p, 1, 0);
  if (ready <= 0) {
    errno = ready < 0 ? errno : EAGAIN;
    return -1;
  }
  return ::write(fd, data.data(), std::min(data.size(), piece));
}

// After a try that took nothing: waits a slice for room, or says why not to wait (0 to
// try again). `since` is when the output last took bytes.
int WaitForRoom(int fd, int64_t since, bool break_before) {
  if (BreakPending() && !break_before) return EINTR;
  int limit = ProgrammerPowered() ? 0 : EndWaitMs(kLimitMs);
  int left = static_cast<int>(std::max<int64_t>(0, since + limit - NowMs()));
  if (left == 0) return ProgrammerPowered() ? EAGAIN : ETIMEDOUT;
  struct pollfd p = {fd, POLLOUT, 0};
  poll(&p, 1, std::min(left, kSliceMs));
  return 0;
}

}  // namespace

int WriteAll(int fd, std::string_view data, std::string_view what) {
  size_t piece = PieceFor(fd);
  int own = -1;
  bool opened = false;
  bool looked = false;
  // A break pending before the write began leaves it what remains of the break's end; one
  // that comes while the output takes nothing ends the write there.
  bool break_before = BreakPending();
  int64_t since = NowMs();
  int err = 0;
  while (!data.empty() && err == 0) {
    ssize_t n = TryWrite(fd, own, data, piece);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      since = NowMs();
    } else if (n == 0) {
      err = ENOSPC;
    } else if (errno != EINTR && errno != EAGAIN) {
      err = errno;
    } else if (!looked) {
      looked = true;
      own = NonblockingFor(fd, opened);
    } else {
      err = WaitForRoom(own >= 0 ? own : fd, since, break_before);
    }
  }
  if (opened) close(own);
  // What the end of a break could not wait for, or a console that was only slow when the
  // break came, is no output that stopped: only one that held the tool until the limit,
  // or for a while before a break came, is named.
  bool held = NowMs() - since >= kHeldMs;
  if ((err == EINTR && held) || (err == ETIMEDOUT && !break_before)) Note(what);
  return err;
}

void Note(std::string_view what) {
  if (!g_noted.empty()) return;
  g_noted = what;
  SetEndReport(SayNoted);
}

const std::string& Noted() { return g_noted; }

void ForgetForTesting() { g_noted.clear(); }

}  // namespace stall

int WriteAllUnlessBreak(int fd, std::string_view data) {
  // A break must be able to end a writer blocked on a full pipe, and a console nobody
  // reads must not hold any end for long.
  return stall::WriteAll(fd, data,
                         fd == 1 ? TrEn("standard output") : TrEn("the console (standard error)"));
}
