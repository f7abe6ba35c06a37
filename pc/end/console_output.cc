// Gathered console output.
#include "pc/end/console_output.h"

#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "pc/end/dos_errors.h"
#include "pc/end/ending.h"

namespace console_output {
namespace {

constexpr int64_t kGatherNs = 20000000;
// What a break grants a console that is slow to take its last text.
constexpr int kBreakWaitMs = 100;
// A terminal or pipe takes this much in one go; more is written at once.
constexpr size_t kGatherBytes = 16384;

int g_fd = 2;
std::string g_pending;
SourcePlace g_first = {nullptr, 0};
// Gathered while the voltage was on: never waited for.
bool g_pending_powered = false;
// The first write of a run goes out at once, so a console that cannot be written stops
// the tool before any line moves.
int64_t g_last_out_ns = INT64_MIN / 2;
// The main flow, whose texts these are: set at the first text, before any other thread
// of the tool starts.
std::thread::id g_owner;

// The coarse clock is a few milliseconds fine and costs next to nothing.
int64_t CoarseNowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// What a descriptor that reported room takes without blocking: a terminal a small piece,
// a pipe or FIFO a whole PIPE_BUF (it then has a free page), a regular file all of it.
constexpr size_t kTerminalPiece = 256;

size_t PieceFor(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return kTerminalPiece;
  if (S_ISREG(st.st_mode)) return SIZE_MAX;
  if (S_ISFIFO(st.st_mode)) return PIPE_BUF;
  return kTerminalPiece;
}

int64_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// At every end, once the programmer is safe, and before a run-time error's report: the
// last progress fields. Lines went out at once, so a failure here can only cost a field,
// and must not hide the end's own report.
void FlushAtEnd() { TryFlush(); }

// Writes all of `data`, unless a break comes: a console nobody reads must not hold up the
// break, so from then on it gets what it takes within the break's wait. A signal can cut a
// long write short without an error, which is why the break is looked at before each one.
int WriteOut(std::string_view data) {
  while (!data.empty()) {
    if (BreakPending()) return WriteWithin(g_fd, data, kBreakWaitMs);
    ssize_t n = ::write(g_fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

// While the programmer is powered only the progress field is written, and a console that
// cannot take it at once (a full pipe nobody reads, a terminal stopped by Ctrl-S) must not
// hold the voltage on: what it cannot take is skipped, and the next field, written over
// the same place, makes it good. Asking poll first keeps the shared descriptor's flags as
// they are; each piece is small enough for a descriptor that reported room.
int WriteWithin(int fd, std::string_view data, int wait_ms) {
  if (data.empty()) return 0;
  size_t piece = PieceFor(fd);
  int64_t deadline = wait_ms > 0 ? MonotonicMs() + wait_ms : 0;
  while (!data.empty()) {
    int left = wait_ms > 0 ? static_cast<int>(std::max<int64_t>(0, deadline - MonotonicMs())) : 0;
    struct pollfd p = {fd, POLLOUT, 0};
    int ready = poll(&p, 1, left);
    if (ready <= 0) return 0;
    if ((p.revents & POLLOUT) == 0) {
      // An error or a reader gone: the write tells which.
      if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) return 0;
    }
    ssize_t n = ::write(fd, data.data(), std::min(data.size(), piece));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return 0;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int WriteIfReady(int fd, std::string_view data) { return WriteWithin(fd, data, 0); }

void SetFd(int fd) { g_fd = fd; }
int Fd() { return g_fd; }

bool Empty() { return g_pending.empty(); }

bool OnMainFlow() { return g_owner == std::thread::id() || g_owner == std::this_thread::get_id(); }

void Put(std::string_view bytes, const SourcePlace& where) {
  if (bytes.empty()) return;
  if (g_owner == std::thread::id()) g_owner = std::this_thread::get_id();
  bool powered = ProgrammerPowered();
  if (!g_pending.empty() && powered != g_pending_powered) Flush();
  if (g_pending.empty()) {
    // Registered at the first text: every end from then on has the console to finish.
    SetConsoleFinish(FlushAtEnd);
    g_first = where;
    g_pending_powered = powered;
  }
  g_pending.append(bytes);
  if (bytes.find('\n') != std::string_view::npos || g_pending.size() >= kGatherBytes ||
      CoarseNowNs() - g_last_out_ns >= kGatherNs) {
    Flush();
  }
}

int TryFlush() {
  if (g_pending.empty()) return 0;
  bool never_wait = g_pending_powered || ProgrammerPowered();
  int err = never_wait ? WriteIfReady(g_fd, g_pending) : WriteOut(g_pending);
  g_pending.clear();
  g_last_out_ns = CoarseNowNs();
  return err;
}

void Flush() {
  SourcePlace where = g_first;
  if (int err = TryFlush()) {
    // Said on the console that failed, this line is mostly lost; the report on standard
    // output carries the number.
    ExplainErrorStop(std::string("console (standard error): cannot be written (") +
                     std::strerror(err) + "); give the tool a console that takes its texts");
    ErrorStop(dos::FromErrno(err), where);
  }
}

void FlushIfDue() {
  if (!g_pending.empty() && CoarseNowNs() - g_last_out_ns >= kGatherNs) Flush();
}

void FlushBriefly(int wait_ms) {
  if (g_pending.empty()) return;
  WriteWithin(g_fd, g_pending, wait_ms);
  g_pending.clear();
  g_last_out_ns = CoarseNowNs();
}

}  // namespace console_output
