// Gathered console output.
#include "pc/end/console_output.h"

#include <fcntl.h>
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
#include <vector>

#include "pc/end/dos_errors.h"
#include "pc/end/ending.h"
#include "pc/end/language.h"
#include "pc/end/stall.h"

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
// Where each write's text begins in the gathered text (a progress field is one write):
// what a slow console cannot take is dropped only at these.
std::vector<size_t> g_field_starts;
// The gathered text begins with the rest of a field the console has begun to show.
bool g_head_is_rest = false;
// A description of the console of the tool's own, non-blocking, so that a write with the
// voltage on takes exactly what the console takes now; -1 until asked for, -2 where the
// console cannot be opened again (a socket, say), and the poll before each piece serves.
int g_nonblocking_fd = -1;
int g_nonblocking_for = -1;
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
// break, so from then on it gets what it takes within the break's end, and the rest is
// dropped. Without a break it may take nothing for stall::kLimitMs, and is then a failed
// write (ETIMEDOUT).
int WriteOut(std::string_view data) {
  if (BreakPending()) return WriteWithin(g_fd, data, EndWaitMs(kBreakWaitMs), nullptr);
  int err = stall::WriteAll(g_fd, data, TrEn("the console (standard error)"));
  // A break that came while the console took nothing: the rest is dropped, as above.
  return err == EINTR ? 0 : err;
}

}  // namespace

namespace {

// The console's own non-blocking description: opened once through /proc for a terminal
// or a pipe, whose shared description (the shell's too) must keep its flags.
int NonblockingFd(int fd) {
  if (g_nonblocking_for != fd) {
    if (g_nonblocking_fd >= 0) close(g_nonblocking_fd);
    g_nonblocking_fd = -2;
    g_nonblocking_for = fd;
    struct stat st;
    if (fstat(fd, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
      std::string self = "/proc/self/fd/" + std::to_string(fd);
      int own = open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (own >= 0) g_nonblocking_fd = own;
    }
  }
  return g_nonblocking_fd;
}

int LeftMs(int64_t deadline) {
  return deadline == 0 ? 0 : static_cast<int>(std::max<int64_t>(0, deadline - MonotonicMs()));
}

// Through the console's own non-blocking description: each write takes what fits.
int WriteNonblocking(int own, std::string_view data, int64_t deadline, size_t& done) {
  while (done < data.size()) {
    ssize_t n = ::write(own, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return errno;
    int left = LeftMs(deadline);
    struct pollfd p = {own, POLLOUT, 0};
    if (left == 0 || poll(&p, 1, left) <= 0) break;
  }
  return 0;
}

// Through the shared description, which may block: poll first, then a piece small enough
// for a descriptor that reported room.
int WriteAfterPoll(int fd, std::string_view data, int64_t deadline, size_t& done) {
  size_t piece = stall::PieceFor(fd);
  while (done < data.size()) {
    struct pollfd p = {fd, POLLOUT, 0};
    if (poll(&p, 1, LeftMs(deadline)) <= 0) break;
    // An error or a reader gone: the write tells which.
    if ((p.revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) == 0) break;
    ssize_t n = ::write(fd, data.data() + done, std::min(data.size() - done, piece));
    if (n < 0) return errno == EINTR || errno == EAGAIN ? 0 : errno;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

// While the programmer is powered only the progress field is written, and a console that
// cannot take it at once (a full pipe nobody reads, a terminal stopped by Ctrl-S) must not
// hold the voltage on: what it cannot take is skipped, and the next field, written over
// the same place, makes it good. A non-blocking description of its own takes what the
// console takes; without one, poll is asked first and each piece is small enough for a
// descriptor that reported room.
int WriteWithin(int fd, std::string_view data, int wait_ms, size_t* taken) {
  size_t done = 0;
  int err = 0;
  if (!data.empty()) {
    int64_t deadline = wait_ms > 0 ? MonotonicMs() + wait_ms : 0;
    int own = NonblockingFd(fd);
    err = own >= 0 ? WriteNonblocking(own, data, deadline, done)
                   : WriteAfterPoll(fd, data, deadline, done);
  }
  if (taken != nullptr) *taken = done;
  return err;
}

int WriteIfReady(int fd, std::string_view data) { return WriteWithin(fd, data, 0, nullptr); }

void SetFd(int fd) {
  g_fd = fd;
  // A later descriptor of the same number may be another file.
  g_nonblocking_for = -1;
  if (g_nonblocking_fd >= 0) close(g_nonblocking_fd);
  g_nonblocking_fd = -1;
}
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
    g_field_starts.clear();
    g_head_is_rest = false;
  }
  g_field_starts.push_back(g_pending.size());
  g_pending.append(bytes);
  if (bytes.find('\n') != std::string_view::npos || g_pending.size() >= kGatherBytes ||
      CoarseNowNs() - g_last_out_ns >= kGatherNs) {
    Flush();
  }
}

namespace {

// What a powered write keeps of the gathered fields when the console took only `taken`
// bytes: the rest of a field it cut, so that field reads whole, and the last field, which
// is the one a person must see; the fields between are dropped whole.
void Drop() {
  g_pending.clear();
  g_field_starts.clear();
  g_head_is_rest = false;
}

void KeepAfterPartialWrite(size_t taken) {
  if (taken >= g_pending.size()) {
    Drop();
    return;
  }
  size_t cut_end = g_pending.size();
  size_t cut_start = 0;
  for (size_t start : g_field_starts) {
    if (start <= taken) cut_start = start;
    if (start > taken) {
      cut_end = start;
      break;
    }
  }
  size_t last_start = g_field_starts.empty() ? 0 : g_field_starts.back();
  // A field is begun when the console took part of it, or it is the rest of one.
  bool begun = taken > cut_start || (cut_start == 0 && g_head_is_rest);
  std::string kept;
  std::vector<size_t> starts;
  if (begun) {
    starts.push_back(0);
    kept = g_pending.substr(taken, cut_end - taken);
  }
  if (last_start >= cut_end || !begun) {
    starts.push_back(kept.size());
    kept += g_pending.substr(last_start);
  }
  g_pending = std::move(kept);
  g_field_starts = std::move(starts);
  g_head_is_rest = begun;
}

}  // namespace

int TryFlush() {
  if (g_pending.empty()) return 0;
  int err = 0;
  if (ProgrammerPowered()) {
    size_t taken = 0;
    err = WriteWithin(g_fd, g_pending, 0, &taken);
    if (err != 0) {
      Drop();
    } else {
      KeepAfterPartialWrite(taken);
    }
  } else {
    // Once the voltage is off the console may wait, for the fields kept as for any text.
    err = WriteOut(g_pending);
    Drop();
  }
  g_last_out_ns = CoarseNowNs();
  return err;
}

void Flush() {
  SourcePlace where = g_first;
  if (int err = TryFlush()) {
    // Said on the console that failed, this line is mostly lost; the report on standard
    // output carries the number.
    ExplainErrorStop(
        err == ETIMEDOUT
            ? Fill(TrEn("console (standard error): took nothing for %s s (its reader stopped "
                        "reading, or Ctrl-S holds the terminal); give the tool a console that "
                        "takes its texts"),
                   {std::to_string(stall::kLimitMs / 1000)})
            : Fill(TrEn("console (standard error): cannot be written (%s); give the tool a "
                        "console that takes its texts"),
                   {std::strerror(err)}));
    NoteConsoleGone();
    ErrorStop(dos::FromErrno(err), where);
  }
}

void FlushIfDue() {
  if (!g_pending.empty() && CoarseNowNs() - g_last_out_ns >= kGatherNs) Flush();
}

void FlushBriefly(int wait_ms) {
  if (g_pending.empty()) return;
  size_t taken = 0;
  if (WriteWithin(g_fd, g_pending, EndWaitMs(wait_ms), &taken) == 0) {
    // The rest of a field the console has begun to show, and the last field, where the
    // run stopped, get as long again: they read whole, or not at all.
    KeepAfterPartialWrite(taken);
    WriteWithin(g_fd, g_pending, EndWaitMs(wait_ms));
  }
  Drop();
  g_last_out_ns = CoarseNowNs();
}

}  // namespace console_output
