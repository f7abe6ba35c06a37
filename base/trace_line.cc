// Trace lines, written and read.
#include "base/trace_line.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/hex_digit.h"
#include "base/shell_word.h"

namespace trace_line {

using base::HexDigit;
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Counting '\r' as a blank lets lines that end in CR LF read like any others.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Blanks, at least one, unless at the end.
bool Separator(std::string_view& s) {
  if (s.empty() || !Blank(s.front())) return false;
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  return true;
}

// One to `most` hex digits.
bool Hex(std::string_view& s, size_t most, unsigned& value) {
  value = 0;
  size_t n = 0;
  // Takes one digit more than `most`, so that a number too long is seen and refused, not cut: with
  // `most` 4, "03780" stops at n = 5 and fails.
  while (n < s.size() && n <= most && HexDigit(s[n]) >= 0) {
    value = value * 16 + static_cast<unsigned>(HexDigit(s[n]));
    ++n;
  }
  if (n == 0 || n > most) return false;
  s.remove_prefix(n);
  return true;
}

// Microseconds with up to three decimals, as nanoseconds.
bool Time(std::string_view& s, uint64_t& ns) {
  uint64_t us = 0;
  size_t n = 0;
  constexpr uint64_t kMostUs = UINT64_MAX / 1000 / 10;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
    if (us > kMostUs) return false;
    us = us * 10 + static_cast<uint64_t>(s[n] - '0');
    ++n;
  }
  if (n == 0) return false;
  s.remove_prefix(n);
  uint64_t frac = 0;
  int digits = 0;
  if (!s.empty() && s.front() == '.') {
    s.remove_prefix(1);
    while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
      // A fourth decimal is refused, not rounded; a point with no digit after it fails below.
      if (++digits > 3) return false;
      frac = frac * 10 + static_cast<uint64_t>(s.front() - '0');
      s.remove_prefix(1);
    }
    if (digits == 0) return false;
  }
  // Scales the decimals to thousandths: "12.5" leaves frac 5 with one digit, becomes 500, and
  // gives 12500 ns.
  for (; digits < 3; ++digits) frac *= 10;
  ns = us * 1000 + frac;
  return true;
}

}  // namespace

size_t Format(char (&line)[kMaxLineBytes], const Access& a) {
  char digits[24];
  int n = 0;
  uint64_t us = a.ns / 1000;
  // The digits come lowest first, so the copy into `line` runs backwards; do-while gives a time
  // under 1 µs its "0".
  do {
    digits[n++] = static_cast<char>('0' + us % 10);
    us /= 10;
  } while (us != 0);
  char* p = line;
  while (n > 0) *p++ = digits[--n];
  auto frac = static_cast<unsigned>(a.ns % 1000);
  *p++ = '.';
  *p++ = static_cast<char>('0' + frac / 100);
  *p++ = static_cast<char>('0' + frac / 10 % 10);
  *p++ = static_cast<char>('0' + frac % 10);
  std::memcpy(p, a.out ? " out " : " in ", a.out ? 5 : 4);
  p += a.out ? 5 : 4;
  // Drops the port's leading zeros but keeps its last digit: 0x378 starts at shift 8 and writes
  // "378", port 0 writes "0".
  int shift = 12;
  while (shift > 0 && (a.port >> shift) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) *p++ = kHex[(a.port >> shift) & 0xF];
  *p++ = ' ';
  *p++ = kHex[a.value >> 4];
  *p++ = kHex[a.value & 0xF];
  *p++ = '\n';
  // No terminating NUL is written, so the length is the only mark of the end.
  return static_cast<size_t>(p - line);
}

std::string Line(const Access& a) {
  char line[kMaxLineBytes];
  return {line, Format(line, a)};
}

Kind Read(std::string_view line, Access& a) {
  std::string_view s = line;
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  if (s.empty()) return Kind::kBlank;
  if (s.front() == '#') {
    // The blank or line end after "# run" keeps a comment such as "# running" from passing for a
    // run line.
    bool run = s.substr(0, 5) == "# run" && (s.size() == 5 || s[5] == ' ');
    return run ? Kind::kRun : Kind::kComment;
  }
  // The fields are gathered in locals, so `a` changes only when the whole line has been read as an
  // access.
  uint64_t ns = 0;
  unsigned port = 0;
  unsigned value = 0;
  if (!Time(s, ns) || !Separator(s)) return Kind::kBad;
  bool out = s.substr(0, 3) == "out";
  if (!out && s.substr(0, 2) != "in") return Kind::kBad;
  s.remove_prefix(out ? 3 : 2);
  if (!Separator(s) || !Hex(s, 4, port) || !Separator(s) || !Hex(s, 2, value)) {
    return Kind::kBad;
  }
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  if (!s.empty()) return Kind::kBad;
  a = {ns, out, static_cast<uint16_t>(port), static_cast<uint8_t>(value)};
  return Kind::kAccess;
}

namespace {

bool TimeText(std::string_view text) {
  // Checks the characters only, not the order of a date and time.
  return !text.empty() && text.find_first_not_of("0123456789-:.TZ") == std::string_view::npos;
}

}  // namespace

std::string RunLine(const Run& run) {
  // The start goes in unquoted, so it must hold no blanks or quotes; UtcTime's characters need
  // none.
  std::string line = "# run " + base::ShellWord(run.tool) + " " + run.start;
  for (const std::string& word : run.words) line += " " + base::ShellWord(word);
  return line + "\n";
}

bool ReadRun(std::string_view line, Run& run) {
  run = Run{};
  size_t at = line.find("# run");
  if (at == std::string_view::npos) return false;
  std::string_view s = line.substr(at + 5);
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  std::string word;
  int field = 0;
  while (!s.empty()) {
    // ReadShellWord stops at a space or the end, so this refuses only text stuck to "# run"
    // itself.
    if (s.front() != ' ') return false;
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    if (s.empty()) break;
    if (!base::ReadShellWord(s, word)) return false;
    if (field == 0) {
      run.tool = word;
    } else if (field == 1) {
      if (!TimeText(word)) return false;
      run.start = word;
    } else {
      run.words.push_back(word);
    }
    ++field;
  }
  // The tool and the start are required; the command line may have no words.
  return field >= 2;
}

std::string UtcTime(const struct timespec& t) {
  struct tm utc = {};
  gmtime_r(&t.tv_sec, &utc);
  char text[96];
  snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
           utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
           static_cast<int>(t.tv_nsec / 1000000 % 1000));
  return text;
}

// `line` points into `buffer_`, which the next call may move or overwrite: copy what must outlive
// it.
bool LineReader::Next(std::string_view& line) {
  constexpr size_t kPiece = 1 << 16;
  while (true) {
    std::string_view rest(buffer_.data() + at_, buffer_.size() - at_);
    size_t end = rest.find('\n');
    // A last line without a line end is given only once the file has ended; until then it may be
    // half a line.
    if (end != std::string_view::npos || (ended_ && !rest.empty())) {
      line = rest.substr(0, end);
      at_ += end != std::string_view::npos ? end + 1 : rest.size();
      ++number_;
      return true;
    }
    if (ended_) return false;
    // Drops the lines already given and moves the unfinished one to the front, so that the next
    // piece continues it.
    buffer_.erase(0, at_);
    at_ = 0;
    size_t had = buffer_.size();
    buffer_.resize(had + kPiece);
    ssize_t n = ::read(fd_, buffer_.data() + had, kPiece);
    if (n < 0 && errno == EINTR) {
      buffer_.resize(had);
      continue;
    }
    buffer_.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n <= 0) {
      // A failed read ends the file too, after any bytes left over are given as a line, so callers
      // need Error() to tell the two apart.
      ended_ = true;
      if (n < 0) error_ = errno;
    }
  }
}

}  // namespace trace_line
