// The event stream.
#include "core/events.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <string>

#include "base/pc_ports.h"
#include "core/batch.h"
#include "core/batch_log.h"
#include "core/chip_report.h"
#include "core/core_state.h"
#include "core/image_buffer.h"
#include "core/options.h"
#include "core/port_protocol.h"
#include "lptburn/version.h"
#include "pc/end/args.h"
#include "pc/end/ending.h"
#include "pc/end/language.h"
#include "pc/end/message.h"
#include "pc/end/stall.h"
#include "pc/end/standing.h"
#include "pc/machine/clock.h"

namespace events {
namespace {

constexpr int kSchemaVersion = 1;
// Ten progress events a second at most.
constexpr uint64_t kProgressGapNs = 100000000;
// Once the voltage is off the stream may wait for its reader, in slices that hear a break.
constexpr int kWaitSliceMs = 10;
constexpr uint64_t kNsPerMs = 1000000;
constexpr uint64_t kNsPerUs = 1000;
constexpr std::string_view kFdPrefix = "fd:";

EventsState& Stream() { return Core.events; }

uint64_t Ms(uint64_t ns) { return ns / kNsPerMs; }

std::string Field(std::string_view name, std::string_view json) {
  return "\"" + std::string(name) + "\":" + std::string(json);
}
std::string Number(uint64_t n) { return std::to_string(n); }

// The fields every event starts with: the version, the event, the run's clock, and in a
// batch the chip under way.
std::string Head(std::string_view event) {
  std::string line = "{" + Field("v", std::to_string(kSchemaVersion)) + "," +
                     Field("event", JsonString(event)) + "," +
                     Field("time_ms", Number(Ms(pcclock::NowNs() - Stream().started_ns)));
  if (Batched() && Core.batch.chip > 0) line += "," + Field("chip", Number(Core.batch.chip));
  return line;
}

// Writes what is pending without waiting; false once the reader is gone.
void WriteNow() {
  EventsState& s = Stream();
  while (!s.pending.empty()) {
    ssize_t n = s.socket
                    ? send(s.own, s.pending.data(), s.pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                    : write(s.own, s.pending.data(), s.pending.size());
    if (n > 0) {
      s.pending.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      // A reader that went away, a full disk: the run goes on, told once.
      s.closed = true;
      s.pending.clear();
      PlatformMessage(Fill(TrEn("--events: the stream cannot be written (%s); the run goes on "
                                "without it"),
                           {std::strerror(errno)}));
    }
    return;
  }
}

// Writes what is pending, the voltage off: as every output of a run, the stream may hold
// the tool while its reader takes nothing for stall::kLimitMs at most (less at the end of a
// break); a reader that stopped for that long ends the stream, and the end names it.
void WriteWaiting() {
  EventsState& s = Stream();
  bool break_before = BreakPending();
  int waited = 0;
  for (;;) {
    size_t before = s.pending.size();
    WriteNow();
    if (s.pending.empty() || s.closed) return;
    if (s.pending.size() < before) waited = 0;
    if (BreakPending() && !break_before) return;
    if (waited >= EndWaitMs(stall::kLimitMs)) {
      // The end of a break waits for nobody: only a reader that held the tool is named.
      if (!break_before) stall::Note("--events=" + options::Current().events);
      s.closed = true;
      s.pending.clear();
      return;
    }
    struct pollfd p = {s.own, POLLOUT, 0};
    poll(&p, 1, kWaitSliceMs);
    waited += kWaitSliceMs;
  }
}

// One event. With the voltage on nothing waits; a progress event (`droppable`) that finds
// no room is dropped whole.
void Emit(std::string line, bool droppable) {
  EventsState& s = Stream();
  if (s.fd < 0 || s.closed) return;
  line += "}\n";
  if (ProgrammerPowered()) {
    WriteNow();
    if (droppable && !s.pending.empty()) {
      ++s.dropped;
      return;
    }
    s.pending += line;
    WriteNow();
    // Nothing of it taken: the reader has no room, and a progress event is worth only its
    // moment.
    if (droppable && s.pending == line) {
      s.pending.clear();
      ++s.dropped;
    }
    return;
  }
  s.pending += line;
  WriteWaiting();
}

std::string ResultOfCode(int code) {
  switch (code) {
    case exit_code::kOk:
      return "succeeded";
    case exit_code::kChipFailed:
      return "chip-failed";
    case exit_code::kNoProgrammer:
      return "programmer-lost";
    case exit_code::kBreak:
      return "break";
    default:
      return code > 128 && code < 255 ? "signal" : "error";
  }
}

// Every end, after the safe end: where the chip stands, when an end told it, and the end.
void End() {
  EventsState& s = Stream();
  if (s.fd < 0 || s.closed) return;
  const std::string& told = standing::Told();
  if (!told.empty()) s.pending += Head("standing") + "," + Field("text", JsonString(told)) + "}\n";
  int code = EndingCode();
  s.pending += Head("end") + "," + Field("result", JsonString(ResultOfCode(code))) + "," +
               Field("exit_code", std::to_string(code)) + "," +
               Field("duration_ms", Number(Ms(pcclock::NowNs() - s.started_ns))) + "," +
               Field("progress_dropped", Number(s.dropped)) + "}\n";
  WriteWaiting();
}

// A non-blocking description of the descriptor's own, so a write with the voltage on takes
// exactly what the reader has room for; a regular file and a socket serve as they are.
int OwnDescription(int fd, bool* socket) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  *socket = S_ISSOCK(st.st_mode);
  if (S_ISREG(st.st_mode) || *socket) return fd;
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  int own = open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  return own >= 0 ? own : fd;
}

}  // namespace

int NamedDescriptor(const std::string& where) {
  if (where == "-") return 1;
  if (!where.starts_with(kFdPrefix)) return -1;
  std::string digits = where.substr(kFdPrefix.size());
  if (digits.empty() || digits.size() > 4 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return -2;
  }
  return std::stoi(digits);
}

bool Open(const std::string& where, std::string& why) {
  EventsState& s = Stream();
  int named = NamedDescriptor(where);
  if (named == -2) {
    why = Fill(TrEn("--events=%s: not a descriptor; use fd: and its number"), {where});
    return false;
  }
  if (named >= 0) {
    if (fcntl(named, F_GETFL) < 0 || (fcntl(named, F_GETFL) & O_ACCMODE) == O_RDONLY) {
      why = Fill(TrEn("--events=%s: descriptor %s is not open for writing"),
                 {where, std::to_string(named)});
      return false;
    }
    s.fd = named;
    s.own = OwnDescription(named, &s.socket);
  } else {
    // A FIFO without its reader yet: waited for here, before anything is touched.
    int fd = open(where.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0 && errno == ENXIO) {
      fd = open(where.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    if (fd < 0) {
      why = Fill(TrEn("--events=%s: %s"), {where, std::strerror(errno)});
      return false;
    }
    s.fd = s.own = fd;
  }
  s.started_ns = pcclock::NowNs();
  OnEveryEnd(End);
  return true;
}

bool On() { return Stream().fd >= 0 && !Stream().closed; }

void Start(std::string_view type, uint32_t chip_size) {
  if (!On()) return;
  Stream().started_ns = pcclock::NowNs();
  std::string line = Head("start") + "," + Field("tool", JsonString(ToolName(ThisTool))) + "," +
                     Field("version", JsonString(lptburn::kVersion)) + "," +
                     Field("type", JsonString(type)) + "," +
                     Field("port", JsonString(ProgrammerPort == kLpt2Base ? "LPT2" : "LPT1"));
  if (ArgCount() == 2) {
    line += "," + Field(ThisTool == ToolKind::kChipPut ? "image" : "dump", JsonString(ArgText(1)));
  }
  if (ThisTool == ToolKind::kChipPut) {
    std::span<const uint8_t> image(ImageBuffer, Core.batch.record_size);
    line += "," + Field("size", Number(image.size())) + "," +
            Field("sum16", JsonString(Hex(ByteSum(image), 4))) + "," +
            Field("crc32", JsonString(Hex(Crc32(image), 8)));
  } else {
    line += "," + Field("size", Number(chip_size));
  }
  Emit(line, false);
}

void Prompt() {
  if (On()) Emit(Head("prompt"), false);
}

void PassStart(ProgressPhase phase, uint32_t total) {
  if (!On()) return;
  Stream().any_progress = false;
  Emit(Head("pass_start") + "," + Field("pass", JsonString(PhaseName(phase))) + "," +
           Field("total", Number(total)),
       false);
}

void PassEnd(ProgressPhase phase, bool whole, uint32_t reached) {
  if (!On()) return;
  Emit(Head("pass_end") + "," + Field("pass", JsonString(PhaseName(phase))) + "," +
           Field("result", JsonString(whole ? "ok" : "failed")) + "," +
           Field("reached", Number(reached)),
       false);
}

void Progress(ProgressPhase phase, uint32_t address, uint32_t total, uint16_t percent,
              uint64_t elapsed_ns, uint64_t remaining_ns, bool last) {
  EventsState& s = Stream();
  if (!On()) return;
  uint64_t now = pcclock::NowNs();
  if (!last && s.any_progress && now - s.last_progress_ns < kProgressGapNs) return;
  s.any_progress = true;
  s.last_progress_ns = now;
  Emit(Head("progress") + "," + Field("pass", JsonString(PhaseName(phase))) + "," +
           Field("address", Number(address)) + "," + Field("total", Number(total)) + "," +
           Field("percent", Number(percent)) + "," + Field("elapsed_ms", Number(Ms(elapsed_ns))) +
           "," + Field("remaining_ms", Number(Ms(remaining_ns))),
       !last);
}

void TimingWarning(uint32_t late_ticks, uint64_t latest_tick_ns, uint32_t long_pulses,
                   uint64_t longest_overrun_ns, const std::string& cause, const std::string& line) {
  if (!On()) return;
  Emit(Head("warning") + "," + Field("kind", JsonString("timing")) + "," +
           Field("late_ticks", Number(late_ticks)) + "," +
           Field("latest_tick_us", Number(latest_tick_ns / kNsPerUs)) + "," +
           Field("long_pulses", Number(long_pulses)) + "," +
           Field("longest_overrun_us", Number(longest_overrun_ns / kNsPerUs)) + "," +
           Field("cause", JsonString(cause)) + "," + Field("text", JsonString(line)),
       false);
}

void SlowPortWarning(uint64_t access_ns, const std::string& line) {
  if (!On()) return;
  Emit(Head("warning") + "," + Field("kind", JsonString("slow-port")) + "," +
           Field("access_us", Number(access_ns / kNsPerUs)) + "," + Field("text", JsonString(line)),
       false);
}

void Failure() {
  if (!On() || !Core.batch.failure) return;
  const ChipFailure& f = *Core.batch.failure;
  std::string line = Head("failure") + "," + Field("pass", JsonString(f.pass)) + "," +
                     Field("address", Number(f.address)) + "," +
                     Field("wanted", JsonString(HexByte(f.expected))) + "," +
                     Field("got", JsonString(HexByte(f.actual))) + "," +
                     Field("points_at", f.diagnosis ? DiagnosisObject(*f.diagnosis) : "null");
  Emit(line, false);
}

void ChipEnd(uint32_t chip, Verdict verdict) {
  if (!On()) return;
  std::string_view result = verdict == Verdict::kSucceeded    ? "ok"
                            : verdict == Verdict::kChipFailed ? "failed"
                                                              : "interrupted";
  Emit(Head("chip_end") + "," + Field("number", Number(chip)) + "," +
           Field("result", JsonString(result)),
       false);
}

}  // namespace events
