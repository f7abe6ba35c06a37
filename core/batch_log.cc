// The batch's JSON log.
#include "core/batch_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/write_all.h"
#include "core/chip_report.h"
#include "pc/end/ending.h"
#include "pc/end/stall.h"

namespace {

// The lead bytes of well-formed UTF-8 longer than one byte (RFC 3629, table 3-7): the
// sequence's length and the range its second byte may take, which keeps out overlong
// forms, surrogates and code points past U+10FFFF.
struct Lead {
  unsigned char first, last;
  size_t length;
  unsigned char second_low, second_high;
};
constexpr Lead kLeads[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

// The length of the well-formed UTF-8 sequence at the start of `s`; 0 when there is none.
size_t Utf8Length(std::string_view s) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (byte(0) < 0x80) return 1;
  for (const Lead& lead : kLeads) {
    if (byte(0) < lead.first || byte(0) > lead.last) continue;
    if (s.size() < lead.length || byte(1) < lead.second_low || byte(1) > lead.second_high) {
      return 0;
    }
    for (size_t i = 2; i < lead.length; ++i) {
      if ((byte(i) & 0xC0) != 0x80) return 0;
    }
    return lead.length;
  }
  return 0;
}

std::string Field(std::string_view name, std::string_view json_value) {
  return "\"" + std::string(name) + "\":" + std::string(json_value);
}

}  // namespace

// {"kind":"data-line","bytes":37,"addresses":["0x0000",...],"line":"D3","pin":15,"level":0}:
// the line, pin and level only where the kind names them, "unstable" only where some bytes
// changed besides.
std::string DiagnosisObject(const ChipDiagnosis& d) {
  std::string addresses;
  for (uint16_t a : d.addresses)
    addresses += (addresses.empty() ? "" : ",") + JsonString(HexAddress(a));
  std::string object = "{" + Field("kind", JsonString(d.kind)) + "," +
                       Field("bytes", std::to_string(d.bytes)) + "," +
                       Field("addresses", "[" + addresses + "]");
  if (!d.line.empty()) {
    object += "," + Field("line", JsonString(d.line)) + "," + Field("pin", std::to_string(d.pin));
  }
  if (d.level >= 0) object += "," + Field("level", std::to_string(d.level));
  if (d.unstable > 0) object += "," + Field("unstable", std::to_string(d.unstable));
  return object + "}";
}

namespace {

// {"late_ticks":36,"latest_tick_us":4200,"long_pulses":2,"longest_overrun_us":3700}
std::string TimingObject(const ChipTiming& t) {
  constexpr uint64_t kNsPerUs = 1000;
  return "{" + Field("late_ticks", std::to_string(t.late_ticks)) + "," +
         Field("latest_tick_us", std::to_string(t.latest_tick_ns / kNsPerUs)) + "," +
         Field("long_pulses", std::to_string(t.long_pulses)) + "," +
         Field("longest_overrun_us", std::to_string(t.longest_overrun_ns / kNsPerUs)) + "}";
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      ++i;
      continue;
    }
    size_t n = Utf8Length(text.substr(i));
    if (n == 0) {
      // A file name need not be UTF-8; JSON must be.
      out += "\\ufffd";
      ++i;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out + "\"";
}

std::string ChipRecordLine(const ChipRecord& r) {
  std::string line = "{";
  line += Field("time", JsonString(r.time)) + ",";
  line += Field("tool", JsonString(r.tool)) + ",";
  line += Field("chip", std::to_string(r.chip)) + ",";
  line += Field("type", JsonString(r.type)) + ",";
  line += Field(r.file_role, JsonString(r.file)) + ",";
  line += Field("size", std::to_string(r.size)) + ",";
  line += Field("sum16", JsonString(HexAddress(r.sum16))) + ",";
  char crc[16];
  std::snprintf(crc, sizeof crc, "0x%08X", r.crc32);
  line += Field("crc32", JsonString(crc)) + ",";
  if (r.chip_sums) {
    line += Field("chip_sum16", JsonString(HexAddress(r.chip_sums->sum16))) + ",";
    std::snprintf(crc, sizeof crc, "0x%08X", r.chip_sums->crc32);
    line += Field("chip_crc32", JsonString(crc)) + ",";
  }
  if (r.serial) line += Field("serial", std::to_string(*r.serial)) + ",";
  line += Field("result", JsonString(r.result));
  if (r.failure) {
    line += "," + Field("failure", JsonString(r.failure->pass));
    line += "," + Field("address", JsonString(HexAddress(r.failure->address)));
    line += "," + Field("expected", JsonString(HexByte(r.failure->expected)));
    line += "," + Field("actual", JsonString(HexByte(r.failure->actual)));
    if (r.failure->diagnosis)
      line += "," + Field("diagnosis", DiagnosisObject(*r.failure->diagnosis));
  }
  if (r.timing) line += "," + Field("timing", TimingObject(*r.timing));
  return line + "}\n";
}

std::string UtcNow() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm utc {};
  gmtime_r(&now.tv_sec, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

int OpenChipLog(const std::string& path, std::string& error) {
  // Non-blocking only to open: a FIFO without a reader is said at once, not waited for.
  int fd =
      open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // A regular file is opened again to be read too, through its descriptor, so it is the
  // same file: whether it ends inside a line is read before each record. A FIFO stays
  // write-only, or the tool would be its reader.
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    int both = open(self.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY);
    if (both >= 0) {
      close(fd);
      fd = both;
    }
  }
  return fd;
}

namespace {

// Another tool appending to the same log holds its lock for one record: a moment.
constexpr int kLockWaitMs = 2000;
constexpr int kLockSliceMs = 5;

// The log to ourselves while a record goes in: what a failed write leaves is taken back
// to where the record began, which must not cut another tool's record appended meanwhile.
bool LockLog(int fd) {
  for (int waited = 0; waited < kLockWaitMs && !BreakPending(); waited += kLockSliceMs) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    struct timespec slice = {0, kLockSliceMs * 1000000L};
    nanosleep(&slice, nullptr);
  }
  return false;
}

// Appends `line` to the regular file at `fd` whole or not at all: a short write, a full
// disk or a failed sync takes the file back to where the record began. A file that ends
// inside a line (a record cut short by an older tool, an edit) gets its line ended first,
// so the record is a line of its own.
int AppendWhole(int fd, std::string line) {
  bool locked = LockLog(fd);
  int err = 0;
  off_t start = lseek(fd, 0, SEEK_END);
  char last = '\n';
  if (start < 0) {
    err = errno;
  } else if (start > 0 && pread(fd, &last, 1, start - 1) != 1) {
    // A log the user may write but not read: its last line is taken as ended.
    last = '\n';
  }
  if (err == 0) {
    if (last != '\n') line.insert(0, 1, '\n');
    err = base::WriteAll(fd, line);
    if (err == 0 && fdatasync(fd) != 0) err = errno;
    if (err != 0 && ftruncate(fd, start) == 0) fdatasync(fd);
  }
  if (locked) flock(fd, LOCK_UN);
  return err;
}

}  // namespace

int AppendLogLine(int fd, const std::string& line, std::string_view what) {
  if (fd < 0) return 0;
  struct stat st {};
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // One write of the whole line: records of tools sharing a log never interleave, and a
  // pipe takes a line of up to PIPE_BUF bytes whole or not at all.
  return regular ? AppendWhole(fd, line) : stall::WriteAll(fd, line, what);
}

int AppendChipRecord(int fd, const ChipRecord& record, std::string_view what) {
  return AppendLogLine(fd, ChipRecordLine(record), what);
}

std::string SerialRecordLine(const SerialRecord& r) {
  std::string line = "{";
  line += Field("time", JsonString(r.time)) + ",";
  line += Field("tool", JsonString(r.tool)) + ",";
  line += Field("chip", std::to_string(r.chip)) + ",";
  line += Field(r.unused ? "serial_unused" : "serial_taken", std::to_string(r.serial));
  return line + "}\n";
}

void CloseChipLog(int& fd) {
  if (fd < 0) return;
  close(fd);
  fd = -1;
}
