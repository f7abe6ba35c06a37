// Trace writer.
#include "pc/machine/trace.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/trace_line.h"
#include "pc/end/args.h"
#include "pc/end/ending.h"
#include "pc/end/guard.h"
#include "pc/end/language.h"
#include "pc/end/message.h"
#include "pc/machine/pi_mutex.h"

namespace trace {
namespace {

constexpr size_t kPieceBytes = 1 << 16;
// What may wait in memory for a slow file before lines are dropped.
constexpr size_t kQueueLimitRegular = 64u << 20;
constexpr size_t kQueueLimitPipe = 1u << 20;
// The writer thread takes what has gathered at least every 20 ms, so little is lost to a
// kill: it sleeps 18 ms, and lets the kernel wake it up to 2 ms later with another timer
// of its core. Beside the tick thread, that is a tick's own wake-up; on a core of its own,
// each wake-up had to bring the core out of idle, which cost more than the writing.
constexpr int kWriterPeriodMs = 18;
constexpr unsigned long kWriterSlackNs = 2000000;
// At the end (the voltage is off by then) a slow reader gets this long to catch up.
constexpr int kFinalWaitMs = 200;

int g_fd = -1;
std::string g_path;
bool g_regular = true;
bool g_threaded = false;
std::string g_pending;

PiMutex g_mutex;  // g_queue, g_queued, g_spares, g_pending and g_stop while threaded
// Moved on, and woken, when a piece is queued or the stop posted: no lock of its own to
// hold up the thread that wakes it.
std::atomic<uint32_t> g_wake_word{0};
std::vector<std::string> g_queue;
size_t g_queued = 0;
// Written pieces, emptied with their room kept: the thread that makes an access (the tick
// thread, in the middle of a pulse) takes its next piece from here instead of growing a
// new one from the heap.
std::vector<std::string> g_spares;
constexpr size_t kSpares = 8;
constexpr size_t kQueueSlots = kQueueLimitRegular / kPieceBytes;
bool g_stop = false;
std::thread g_writer;
std::atomic<pid_t> g_writer_tid{0};

// Lines lost to a full pipe: the writer counts them outside the lock, an access under it.
std::atomic<uint64_t> g_dropped{0};
// Touched by the writer (or the one thread) alone.
int g_error = 0;

uint64_t CountLines(std::string_view text) {
  return static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

// The pipe found no room in a whole wait: later pieces are dropped without one until it
// takes a write again, so a reader that stopped costs the end one wait, not one a piece.
bool g_stalled = false;

// Waits up to `ms` for room in a pipe, less once a break ends the run.
bool Room(int ms) {
  if (g_stalled) ms = 0;
  struct pollfd p = {g_fd, POLLOUT, 0};
  bool room = poll(&p, 1, EndWaitMs(ms)) > 0 && (p.revents & POLLOUT) != 0;
  if (!room && ms > 0) g_stalled = true;
  return room;
}

// Writes `text` (whole lines). A pipe gets pieces of at most PIPE_BUF bytes cut at line
// ends, which it takes whole or not at all, so a reader never sees half a line.
void WriteOut(std::string_view text, int wait_ms) {
  if (g_error != 0) return;
  while (!text.empty()) {
    size_t size = text.size();
    if (!g_regular && size > PIPE_BUF) {
      size = text.rfind('\n', PIPE_BUF - 1) + 1;
    }
    ssize_t n = ::write(g_fd, text.data(), size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (wait_ms > 0 && Room(wait_ms)) continue;
      g_dropped.fetch_add(CountLines(text), std::memory_order_relaxed);
      return;
    }
    if (n <= 0) {
      g_error = n < 0 ? errno : EIO;
      return;
    }
    g_stalled = false;
    text.remove_prefix(n);
  }
}

// A piece with room for a whole piece and one more line; under g_mutex while threaded.
std::string FreshPiece() {
  if (!g_spares.empty()) {
    std::string piece = std::move(g_spares.back());
    g_spares.pop_back();
    return piece;
  }
  std::string piece;
  piece.reserve(kPieceBytes + trace_line::kMaxLineBytes);
  return piece;
}

// Queues the gathered lines and starts a fresh piece; under g_mutex.
void QueuePending() {
  g_queued += g_pending.size();
  g_queue.push_back(std::move(g_pending));
  g_pending = FreshPiece();
}

void WakeWriter() {
  g_wake_word.fetch_add(1);
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&g_wake_word), FUTEX_WAKE_PRIVATE, 1, nullptr,
          nullptr, 0);
}

// Until a piece is queued or the stop posted, for at most a period; `lock` is let go
// meanwhile. The word is read under the lock: a piece queued after it moves it on, and the
// wait then returns at once.
void AwaitWork(std::unique_lock<PiMutex>& lock) {
  if (g_stop || !g_queue.empty()) return;
  uint32_t seen = g_wake_word.load();
  lock.unlock();
  struct timespec period = {0, static_cast<long>(kWriterPeriodMs) * 1000000L};
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&g_wake_word), FUTEX_WAIT_PRIVATE, seen, &period,
          nullptr, 0);
  lock.lock();
}

void Writer() {
  prctl(PR_SET_TIMERSLACK, kWriterSlackNs, 0UL, 0UL, 0UL);
  g_writer_tid = static_cast<pid_t>(syscall(SYS_gettid));
  std::vector<std::string> work;
  work.reserve(kQueueSlots);
  std::unique_lock lock(g_mutex);
  while (true) {
    AwaitWork(lock);
    if (!g_pending.empty()) QueuePending();
    work.swap(g_queue);
    g_queued = 0;
    bool stop = g_stop;
    size_t short_of = kSpares - std::min(kSpares, g_spares.size() + work.size());
    lock.unlock();
    for (const std::string& piece : work) WriteOut(piece, kWriterPeriodMs);
    // New room for the spares is made here, off the accessing threads' way.
    for (size_t i = 0; i < short_of; ++i) {
      work.emplace_back().reserve(kPieceBytes + trace_line::kMaxLineBytes);
    }
    lock.lock();
    for (std::string& piece : work) {
      if (g_spares.size() >= kSpares) break;
      piece.clear();
      g_spares.push_back(std::move(piece));
    }
    work.clear();
    if (stop && g_queue.empty() && g_pending.empty()) return;
  }
}

}  // namespace

void Start(int fd, const std::string& path, bool threaded) {
  g_fd = fd;
  g_path = path;
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  // A file may already hold other runs (the trace appends): this line says where this
  // one starts, and which it is.
  g_pending = trace_line::RunLine(
      {std::string(ProgramName()), trace_line::UtcTime(now), CommandLineWords()});
  g_dropped = 0;
  g_error = 0;
  g_stalled = false;
  struct stat st;
  g_regular = fstat(fd, &st) != 0 || S_ISREG(st.st_mode);
  // The descriptor is the tool's own open of the path, shared with nobody, so its flags
  // are ours to set: a pipe or FIFO then refuses what it cannot take instead of blocking.
  if (!g_regular) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  g_threaded = threaded;
  if (threaded) {
    g_stop = false;
    g_queue.reserve(kQueueSlots);
    g_spares.reserve(kSpares);
    g_pending.reserve(kPieceBytes + trace_line::kMaxLineBytes);
    sigset_t saved;
    BlockSignalsForHelperThread(&saved);
    try {
      g_writer = std::thread(Writer);
      // Named for whoever looks at the process's threads, as the tick thread is: here, so
      // the name is there before the run goes on, however late the thread first runs.
      pthread_setname_np(g_writer.native_handle(), "lptburn-trace");
    } catch (const std::system_error& e) {
      // The lines are then written by whoever makes the access, until the run ends
      // before its prompt.
      g_threaded = false;
      guard::NoteMissingHelper(MsgidEn("the trace writer thread"), e.code().value());
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }
}

bool Active() { return g_fd >= 0; }

pid_t WriterTid() { return g_writer_tid.load(); }

void Append(uint64_t ns, bool out, uint16_t port, uint8_t value) {
  char line[trace_line::kMaxLineBytes];
  size_t n = trace_line::Format(line, {ns, out, port, value});
  if (!g_threaded) {
    g_pending.append(line, n);
    if (g_pending.size() >= kPieceBytes) {
      WriteOut(g_pending, 0);
      g_pending.clear();
    }
    return;
  }
  {
    std::lock_guard lock(g_mutex);
    g_pending.append(line, n);
    if (g_pending.size() < kPieceBytes) return;
    size_t limit = g_regular ? kQueueLimitRegular : kQueueLimitPipe;
    if (g_queued + g_pending.size() > limit) {
      // The writer is far behind: these lines are lost rather than waited for.
      g_dropped.fetch_add(CountLines(g_pending), std::memory_order_relaxed);
      g_pending.clear();
      return;
    }
    QueuePending();
  }
  WakeWriter();
}

void Flush() {
  if (g_fd < 0 || g_threaded) return;
  WriteOut(g_pending, 0);
  g_pending.clear();
}

void Finish() {
  if (g_fd < 0) return;
  if (g_threaded && g_writer.joinable()) {
    {
      std::lock_guard lock(g_mutex);
      g_stop = true;
    }
    WakeWriter();
    g_writer.join();
    g_writer_tid = 0;
  }
  g_threaded = false;
  WriteOut(g_pending, kFinalWaitMs);
  g_pending.clear();
  close(g_fd);
  g_fd = -1;
  if (g_error != 0) {
    PlatformMessage(Fill(TrEn("LPTBURN_TRACE: %s: %s; the trace is incomplete"),
                         {g_path, std::strerror(g_error)}));
  }
  if (uint64_t dropped = g_dropped.load(); dropped != 0) {
    PlatformMessage(
        Fill(TrEnN("LPTBURN_TRACE: %s: %s line dropped; the reader fell behind",
                   "LPTBURN_TRACE: %s: %s lines dropped; the reader fell behind", dropped),
             {g_path, std::to_string(dropped)}));
  }
}

}  // namespace trace
