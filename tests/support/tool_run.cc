// Running the built tools for the end-to-end tests and the benchmarks.
#include "tests/support/tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "base/programmer_lines.h"
#include "base/trace_line.h"
#include "tests/support/launch.h"
#include "tests/support/test_locales.h"
#include "wiring/setting_names.h"

// Runs a built tool on pipes, plays the user at its console and gathers what it printed and how it
// ended. RunTool makes the pipes, has ToolLaunch turn the run's wishes into a Launch, starts the
// process and hands the pipes to a Collector, whose poll loop reads both outputs and answers
// prompts, sends signals or drops the console as text appears. The exit code is collected only
// after that loop. The remaining functions build environments for a simulated programmer and turn
// the trace a run leaves into port traffic and latched commands.
std::string ToolPath(const std::string& tool) {
  if (tool == "chipput") return CHIPPUT_PATH;
  if (tool == "chipget") return CHIPGET_PATH;
  return CHIPCHK_PATH;
}

namespace {

// A user other than the one running the tests may not reach the build (a checkout in a
// home directory of mode 0700): such runs use a copy of the tool where anyone can.
std::string ReachableCopy(const std::string& path) {
  // Each path is copied once per test process and the copy is reused by later runs.
  static std::map<std::string, std::string> copies;
  auto it = copies.find(path);
  if (it != copies.end()) return it->second;
  static std::string dir = [] {
    std::string tmpl = "/tmp/lptburn-tools-XXXXXX";
    std::string made = mkdtemp(tmpl.data()) != nullptr ? tmpl : "/tmp";
    chmod(made.c_str(), 0755);
    return made;
  }();
  std::string copy = dir + "/" + path.substr(path.find_last_of('/') + 1);
  std::ifstream in(path, std::ios::binary);
  std::ofstream out(copy, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  // Closed before the copy is run: the last bytes must reach the file, and Linux refuses to
  // execute a file still open for writing.
  out.close();
  chmod(copy.c_str(), 0755);
  copies[path] = copy;
  return copy;
}

}  // namespace

namespace {

// The tool's three standard descriptors as the test holds them.
struct Pipes {
  // -1 marks a pipe that was not made; ToolLaunch and RunTool test p.in[0] for it.
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int in[2] = {-1, -1};
};

bool MakePipes(const ToolRun& run, Pipes& p) {
  if (pipe(p.out) != 0 || pipe(p.err) != 0) return false;
  // Without any of these the input pipe stays unmade, and ToolLaunch gives the tool Launch::kNull
  // instead.
  bool input = run.stdin_data || run.hold_stdin_open || !run.answers.empty();
  if (input && pipe(p.in) != 0) return false;
  // Roomy unless the run asks for a small one: a loaded machine that leaves the reader
  // behind must not make the tool skip progress fields the test compares.
  constexpr int kRoomyConsoleBytes = 1 << 20;
  fcntl(p.err[1], F_SETPIPE_SZ, run.err_pipe_bytes > 0 ? run.err_pipe_bytes : kRoomyConsoleBytes);
  return true;
}

Launch ToolLaunch(const ToolRun& run, const Pipes& p) {
  Launch launch;
  launch.path = run.binary.empty() ? ToolPath(run.tool) : run.binary;
  // Only root can change user, so for others the request leaves the path as it is.
  if (run.run_as_uid >= 0 && geteuid() == 0) launch.path = ReachableCopy(launch.path);
  // argv[0] is the tool's plain name even when the path is a copy or another build.
  launch.argv = {run.tool};
  launch.argv.insert(launch.argv.end(), run.args.begin(), run.args.end());
  launch.env = run.env;
  // The DOS program's console, running field included, unless the case is about where the
  // field goes: an empty value leaves the setting out, for the tool's own default.
  if (!launch.env.contains(kProgressSetting)) launch.env[kProgressSetting] = "always";
  // Runs after the default is filled in: a missing setting has become "always" by now, "" is
  // removed here, and any other value stays.
  if (launch.env[kProgressSetting].empty()) launch.env.erase(kProgressSetting);
  // The same for the DOS program's console bytes, code page 852, unless the case chooses
  // the locale.
  if (!launch.env.contains("LC_ALL")) {
    std::string why;
    std::map<std::string, std::string> dos = DosLocaleEnv(why);
    if (!why.empty()) {
      std::fprintf(stderr, "%s\n", why.c_str());
      std::abort();
    }
    // insert leaves existing keys alone, so a LOCPATH the case set itself wins.
    launch.env.insert(dos.begin(), dos.end());
  }
  launch.in = p.in[0] >= 0 ? p.in[0] : Launch::kNull;
  launch.out = p.out[1];
  // With the descriptor closed the tool holds no writer on the console pipe, so once RunTool
  // closes its own end the Collector reads end of file at once.
  launch.err = run.close_stderr ? Launch::kClosed : p.err[1];
  launch.file_size_limit = run.file_size_limit;
  launch.open_files_limit = run.open_files_limit;
  launch.realtime_cpu_soft_limit_us = run.realtime_cpu_soft_limit_us;
  launch.run_as_uid = run.run_as_uid;
  launch.breaks_blocked = run.start_with_breaks_blocked;
  launch.hangup_ignored = run.start_with_hangup_ignored;
  launch.no_terminal = run.no_terminal;
  launch.hidden_files = run.hidden_files;
  return launch;
}

// Reads the tool's standard output and console until both close or the time is up, doing
// to the console and the tool what `run` asks for when the console shows its text.
class Collector {
 public:
  // Takes over both reading ends, and the input's writing end only when there are answers;
  // otherwise RunTool closes that one. With no signal asked for, signalled_ starts true, so
  // ActOnConsole sends none.
  Collector(const ToolRun& run, pid_t pid, const Pipes& p)
      : run_(run), pid_(pid), signalled_(run.signal_number == 0) {
    fds_[0] = {p.out[0], POLLIN, 0};
    fds_[1] = {p.err[0], POLLIN, 0};
    if (!run.answers.empty()) in_ = p.in[1];
  }
  ~Collector() {
    for (auto& f : fds_) {
      if (f.fd >= 0) close(f.fd);
    }
    if (parked_err_ >= 0) close(parked_err_);
    if (in_ >= 0) close(in_);
  }

  // False when the timeout struck (the tool is killed then).
  bool Run(ToolResult& result) {
    // One deadline for the whole run: output arriving does not extend it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(run_.timeout_ms);
    while (open_count_ > 0) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0) {
        kill(pid_, SIGKILL);
        return false;
      }
      // Comes before the wait, so text read in the last round is acted on at once, and a signal
      // with an empty signal_when goes out before anything is read.
      ActOnConsole(result.err);
      Repeat();
      // Shortens the wait so that a silent console does not hold up the next repeated signal.
      if (signalled_ && run_.signal_repeat_ms > 0) left = std::min(left, run_.signal_repeat_ms);
      int ready = poll(fds_, 2, left);
      if (ready < 0) break;
      if (ready > 0) ReadReady(result);
    }
    return true;
  }

 private:
  bool ConsoleShows(const std::string& err, const std::string& text) const {
    // The descriptor test makes each console action happen once, since both set it to -1.
    return fds_[1].fd >= 0 && !text.empty() && err.find(text) != std::string::npos;
  }

  static int Shown(const std::string& err, const std::string& text) {
    int n = 0;
    // Counts from the start of the console text without overlaps: "aa" shows twice in "aaaa". An
    // empty text counts as 0.
    for (size_t at = err.find(text); !text.empty() && at != std::string::npos;
         at = err.find(text, at + text.size())) {
      ++n;
    }
    return n;
  }

  void Answer(const std::string& err) {
    while (next_answer_ < run_.answers.size()) {
      const PromptAnswer& a = run_.answers[next_answer_];
      // Answers go strictly in turn, and `nth` counts from the start of the run, not from the
      // previous answer. Two answers to the same prompt therefore need nth 1 and 2; with 1 in
      // both, they would go out together at its first showing.
      if (Shown(err, a.when) < a.nth) return;
      if (a.act) a.act();
      if (in_ >= 0) (void)!write(in_, a.keys.data(), a.keys.size());
      if (a.close_input && in_ >= 0) {
        close(in_);
        in_ = -1;
      }
      ++next_answer_;
    }
  }

  void ActOnConsole(const std::string& err) {
    Answer(err);
    if (ConsoleShows(err, run_.stop_reading_err_when)) {
      // Kept open rather than closed, so the tool's writes block on a full pipe instead of failing
      // for want of a reader. poll ignores a negative descriptor, and the count drops so that Run
      // does not wait for this one.
      parked_err_ = fds_[1].fd;
      fds_[1].fd = -1;
      --open_count_;
    }
    if (ConsoleShows(err, run_.close_err_when)) {
      close(fds_[1].fd);
      fds_[1].fd = -1;
      --open_count_;
    }
    bool shown = run_.signal_when.empty() || Shown(err, run_.signal_when) >= run_.signal_when_nth;
    if (!signalled_ && shown) {
      // Reading pauses for the delay too, so what the tool prints meanwhile waits in the pipe.
      usleep(static_cast<useconds_t>(run_.signal_delay_ms) * 1000);
      kill(pid_, run_.signal_number);
      signalled_ = true;
      last_signal_ = std::chrono::steady_clock::now();
    }
  }

  void Repeat() {
    // signalled_ is also true when no signal was asked for, hence the test of the number.
    if (!signalled_ || run_.signal_number == 0 || run_.signal_repeat_ms <= 0) return;
    auto now = std::chrono::steady_clock::now();
    if (now - last_signal_ < std::chrono::milliseconds(run_.signal_repeat_ms)) return;
    kill(pid_, run_.signal_number);
    last_signal_ = now;
  }

  void ReadReady(ToolResult& result) {
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a pipe whose writer has gone may report only POLLHUP,
      // and the read below then returns 0 and closes it.
      if (fds_[i].fd < 0 || fds_[i].revents == 0) continue;
      char buf[65536];
      ssize_t n = read(fds_[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds_[i].fd);
        fds_[i].fd = -1;
        --open_count_;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
    }
  }

  // A reference, so the ToolRun must outlive the Collector.
  const ToolRun& run_;
  pid_t pid_;
  struct pollfd fds_[2];
  int open_count_ = 2;
  int parked_err_ = -1;
  int in_ = -1;
  size_t next_answer_ = 0;
  bool signalled_;
  std::chrono::steady_clock::time_point last_signal_{};
};

}  // namespace

ToolResult RunTool(const ToolRun& run) {
  Pipes p;
  if (!MakePipes(run, p)) return {};
  pid_t pid = Start(ToolLaunch(run, p));
  // The test's copies of the writing ends must go, or the pipes would never reach end of file
  // after the tool exits.
  close(p.out[1]);
  close(p.err[1]);
  if (p.in[0] >= 0) close(p.in[0]);
  if (run.stdin_data) {
    (void)!write(p.in[1], run.stdin_data->data(), run.stdin_data->size());
    close(p.in[1]);
  }
  ToolResult result;
  // The Collector is a temporary, destroyed at the end of this statement. Its descriptors, a
  // parked console and the answers' pipe included, are thus closed before the wait below, and a
  // tool still reading answers meets end of input.
  bool finished = Collector(run, pid, p).Run(result);
  // Held open for as long as output was collected, and closed before the wait so a tool still
  // reading can end.
  if (run.hold_stdin_open && run.answers.empty()) close(p.in[1]);
  result.exit_code = WaitExitCode(pid);
  // A killed tool is waited for all the same, so no zombie stays; then kHung replaces the code its
  // death gave.
  if (!finished) result.exit_code = kHung;
  return result;
}

std::string Sim(const std::string& type, const std::string& chip, const std::string& options) {
  return type + ":" + chip + (options.empty() ? "" : ":" + options);
}

std::map<std::string, std::string> SimEnv(const std::string& sim, const std::string& trace) {
  std::map<std::string, std::string> env = {{"LPTBURN_LPT1", "sim:" + sim},
                                            {"LPTBURN_LPT2", "none"}};
  if (!trace.empty()) env["LPTBURN_TRACE"] = trace;
  return env;
}

std::map<std::string, std::string> PpdevEmuEnv(const std::string& node, const std::string& sim,
                                               const std::string& state) {
  // The emulator's node and LPT1 name the same path, so the port the tool opens is the one
  // emulated.
  return {{"LD_PRELOAD", PPDEV_EMU_PATH}, {"LPTBURN_EMU_NODE", node}, {"LPTBURN_EMU_SIM", sim},
          {"LPTBURN_EMU_STATE", state},   {"LPTBURN_LPT1", node},     {"LPTBURN_LPT2", "none"}};
}

std::vector<TraceEntry> ReadTrace(const std::string& path) {
  std::vector<TraceEntry> entries;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return entries;
  struct stat st;
  // A line is some 20 characters.
  if (fstat(fd, &st) == 0 && st.st_size > 0) entries.reserve(static_cast<size_t>(st.st_size) / 16);
  trace_line::LineReader lines(fd);
  std::string_view line;
  while (lines.Next(line)) {
    trace_line::Access a{};
    if (trace_line::Read(line, a) != trace_line::Kind::kAccess) continue;
    // Nanoseconds become microseconds with the fraction kept: 1500 gives 1.5.
    entries.push_back({static_cast<double>(a.ns) / 1000, a.out, a.port, a.value});
  }
  close(fd);
  return entries;
}

std::vector<std::string> PortTraffic(const std::vector<TraceEntry>& trace, unsigned base) {
  std::vector<std::string> traffic;
  for (const TraceEntry& e : trace) {
    if (e.port < base || e.port > base + 2) continue;
    static const char kDigits[] = "0123456789abcdef";
    // The letter comes from the register alone, not the direction: with base 0x378, 0x378 is 'd',
    // 0x37A is 'c' and 0x379 is 's', so reading back the data register also shows as 'd'.
    char kind = e.port == base ? 'd' : e.port == base + 2 ? 'c' : 's';
    // As "%c %02x" would write it, without printf's cost on a whole chip's trace.
    std::string text = {kind, ' '};
    // The digit table serves one byte only; a wider value would index past its end.
    if (e.value > 0xFF) {
      char wide[16];
      snprintf(wide, sizeof wide, "%02x", e.value);
      text += wide;
    } else {
      text += kDigits[e.value >> 4];
      text += kDigits[e.value & 0xF];
    }
    traffic.push_back(std::move(text));
  }
  return traffic;
}

bool AnyLineCommand(const std::vector<TraceEntry>& trace, unsigned base) {
  for (const TraceEntry& e : trace) {
    if (e.out && e.port == base + 2 && e.value == kControlLatch) return true;
  }
  return false;
}

std::vector<unsigned> LatchedCommands(const std::vector<TraceEntry>& trace, unsigned base) {
  std::vector<unsigned> commands;
  unsigned data = 0;
  for (const TraceEntry& e : trace) {
    if (!e.out) continue;
    // Remembers the last byte written, reads having been skipped above. Writing 0x41 and then
    // pulsing twice lists 0x41 twice; a pulse before any data write lists 0.
    if (e.port == base) data = e.value;
    if (e.port == base + 2 && e.value == kControlLatch) commands.push_back(data);
  }
  return commands;
}

std::string AddressFields(unsigned first, unsigned last) {
  std::string text;
  char field[16];
  for (unsigned a = first; a <= last; ++a) {
    // Right-aligned in five columns, then five backspaces to return to the field's start: 7 gives
    // four spaces, "7" and the backspaces. Even a ten-digit value fits the buffer, with 10 + 5 + 1
    // = 16 bytes.
    snprintf(field, sizeof field, "%5u\b\b\b\b\b", a);
    text += field;
  }
  return text;
}
