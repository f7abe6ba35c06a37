// The port trace's lines, written by the machine and read by lptburn-vcd, the tests and
// the benchmarks: one access a line, `<µs, 3 decimals> <out|in> <port, hex> <value, 2 hex
// digits>` (for example `1000123.456 out 378 0f`), and comment lines that start with '#'.
// Each run a trace file holds starts with its run line,
// `# run TOOL START COMMAND-LINE...`, for example
// `# run chipput 2026-12-26T05:59:41.123Z chipput -q 'my image.bin' 27256`: the tool, its
// start in UTC, and the words of its command line as a shell would take them back, each
// quoted where it needs it (base/shell_word.h), so that no word can end the line or pass
// for another.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trace_line {

struct Access {
  uint64_t ns;
  bool out;
  uint16_t port;
  uint8_t value;
};

// Room for the longest line, its line end included.
inline constexpr size_t kMaxLineBytes = 64;

// The line of `a` with its line end into `line`; returns its length. Made by hand: on the
// real clock with the trace on, printf was the larger part of the tool's own work.
size_t Format(char (&line)[kMaxLineBytes], const Access& a);
std::string Line(const Access& a);

enum class Kind {
  kAccess,
  kRun,      // starts with "# run"
  kComment,  // any other line that starts with '#'
  kBlank,    // nothing but blanks
  kBad,      // none of those
};
// What `line` (without its line end) is; an access line's fields into `a`. Times take up
// to three decimals, ports up to four hex digits, values up to two.
Kind Read(std::string_view line, Access& a);

struct Run {
  std::string tool;
  std::string start;               // as UtcTime writes it
  std::vector<std::string> words;  // the command line as the shell delivered it
};

// The run line of `run`, with its line end.
std::string RunLine(const Run& run);
// The fields of a run line (Kind::kRun, without its line end); false when they do not read
// as RunLine writes them (then `run` holds what did).
bool ReadRun(std::string_view line, Run& run);
// `t` as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string UtcTime(const struct timespec& t);

// A trace file's lines, read in large pieces: a whole chip's trace is millions of lines.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line without its line end; false at the end of the file or on a read error.
  bool Next(std::string_view& line);
  // 0, or the errno of the read that failed.
  int Error() const { return error_; }
  // The number of the line Next gave last, counted from 1.
  uint64_t Number() const { return number_; }

 private:
  int fd_;
  int error_ = 0;
  uint64_t number_ = 0;
  std::string buffer_;
  size_t at_ = 0;
  bool ended_ = false;
};

}  // namespace trace_line
