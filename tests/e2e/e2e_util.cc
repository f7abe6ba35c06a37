// Tool runner for the end-to-end tests.
#include "tests/e2e/e2e_util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

// Runs the command-line tools as child processes for the tests and turns the port traces they
// leave into values a test can compare. RunTool picks the binary, builds a fresh environment,
// forks, then drains stdout and stderr under a deadline while it stages signals or a stalled or
// closed stderr, and reaps the child at the end. ReadTrace parses a trace file into entries in
// file order, and PortTraffic, AnyLineCommand and LatchedCommands each filter those entries by a
// port's base address.
std::string ToolPath(const std::string& tool) {
  if (tool == "chipput") return CHIPPUT_PATH;
  if (tool == "chipget") return CHIPGET_PATH;
  return CHIPCHK_PATH;
}

namespace {

// A user other than the one running the tests may not reach the build (a checkout in a
// home directory of mode 0700): such runs use a copy of the tool where anyone can.
std::string ReachableCopy(const std::string& path) {
  // Both statics last for the whole test process, so each path is copied once and later runs reuse
  // the file.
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
  // Closed before anyone runs the copy: buffered bytes must reach the file, and Linux refuses to
  // execute a file still open for writing.
  out.close();
  chmod(copy.c_str(), 0755);
  copies[path] = copy;
  return copy;
}

}  // namespace

ToolResult RunTool(const ToolRun& run) {
  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
  if ((run.stdin_data || run.hold_stdin_open) && pipe(in_pipe) != 0) return {};
  // A smaller pipe fills after less output, which makes a tool block on stderr sooner once reading
  // stops.
  if (run.err_pipe_bytes > 0) fcntl(err_pipe[1], F_SETPIPE_SZ, run.err_pipe_bytes);
  // The child gets these two variables plus run.env and nothing from the tester's own environment.
  // The list must be complete before envp takes pointers into it, since growing the vector may
  // move the strings.
  std::vector<std::string> env_text = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  for (const auto& [k, v] : run.env) env_text.push_back(k + "=" + v);
  std::string path = run.binary.empty() ? ToolPath(run.tool) : run.binary;
  if (run.run_as_uid >= 0 && geteuid() == 0) path = ReachableCopy(path);
  std::vector<char*> argv = {const_cast<char*>(run.tool.c_str())};
  for (const std::string& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    if (run.stdin_data || run.hold_stdin_open) {
      dup2(in_pipe[0], 0);
    } else {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
    }
    // The group goes first: once setuid has given up root, setgid would be refused.
    if (run.run_as_uid >= 0 && geteuid() == 0) {
      if (setgid(static_cast<gid_t>(run.run_as_uid)) != 0 ||
          setuid(static_cast<uid_t>(run.run_as_uid)) != 0) {
        _exit(126);
      }
    }
    if (run.file_size_limit >= 0) {
      struct rlimit limit = {static_cast<rlim_t>(run.file_size_limit),
                             static_cast<rlim_t>(run.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Leftover pipe ends would spoil end-of-file: a tool still holding the write end of its own
    // stdin would never see it close.
    for (int fd = 3; fd < 256; ++fd) close(fd);
    if (run.close_stderr) close(2);
    // A blocked signal mask survives execve, so the tool starts with these three signals held
    // back.
    if (run.start_with_breaks_blocked) {
      sigset_t breaks;
      sigemptyset(&breaks);
      sigaddset(&breaks, SIGINT);
      sigaddset(&breaks, SIGTERM);
      sigaddset(&breaks, SIGHUP);
      sigprocmask(SIG_BLOCK, &breaks, nullptr);
    }
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent drops its write ends, or the reads below would never reach end-of-file after the
  // child exits.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (run.stdin_data) {
    close(in_pipe[0]);
    (void)!write(in_pipe[1], run.stdin_data->data(), run.stdin_data->size());
    close(in_pipe[1]);
  } else if (run.hold_stdin_open) {
    close(in_pipe[0]);
  }
  int parked_err = -1;
  ToolResult result;
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  // With no signal asked for, this starts true and the sending step is skipped.
  bool signalled = run.signal_number == 0;
  bool hung = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(run.timeout_ms);
  while (open_count > 0) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) {
      kill(pid, SIGKILL);
      hung = true;
      break;
    }
    // The descriptor is parked, not closed: the pipe stays open but undrained, so a tool that
    // keeps writing ends up blocked. poll ignores the entry once its fd is negative.
    if (fds[1].fd >= 0 && !run.stop_reading_err_when.empty() &&
        result.err.find(run.stop_reading_err_when) != std::string::npos) {
      parked_err = fds[1].fd;
      fds[1].fd = -1;
      --open_count;
    }
    // Here the read end really closes, so the tool's next write to stderr fails with a broken
    // pipe.
    if (fds[1].fd >= 0 && !run.close_err_when.empty() &&
        result.err.find(run.close_err_when) != std::string::npos) {
      close(fds[1].fd);
      fds[1].fd = -1;
      --open_count;
    }
    if (!signalled && result.err.find(run.signal_when) != std::string::npos) {
      usleep(static_cast<useconds_t>(run.signal_delay_ms) * 1000);
      kill(pid, run.signal_number);
      signalled = true;
    }
    int ready = poll(fds, 2, left);
    if (ready < 0) break;
    // Nothing arrived in the time left; the next pass finds the deadline over and kills the child.
    if (ready == 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  if (parked_err >= 0) close(parked_err);
  if (run.hold_stdin_open) close(in_pipe[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by signal is reported the way a shell does, so SIGINT (2) gives 130. A run past its
  // deadline gets kHung instead of the 137 its SIGKILL would give.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (hung) result.exit_code = kHung;
  return result;
}

// The node path goes both to the preloaded library and to LPT1, so the two agree on it, while LPT2
// is set to none.
std::map<std::string, std::string> PpdevEmuEnv(const std::string& node, const std::string& sim,
                                               const std::string& state) {
  return {{"LD_PRELOAD", PPDEV_EMU_PATH}, {"LPTBURN_EMU_NODE", node}, {"LPTBURN_EMU_SIM", sim},
          {"LPTBURN_EMU_STATE", state},   {"LPTBURN_LPT1", node},     {"LPTBURN_LPT2", "none"}};
}

std::vector<TraceEntry> ReadTrace(const std::string& path) {
  std::vector<TraceEntry> entries;
  FILE* f = fopen(path.c_str(), "r");
  // A trace that was never opened reads the same as an empty one.
  if (f == nullptr) return entries;
  char line[128];
  char dir[8];
  while (fgets(line, sizeof line, f) != nullptr) {
    TraceEntry e;
    // Lines without all four fields are skipped. The width 7 leaves room for the terminator in
    // dir.
    if (sscanf(line, "%lf %7s %x %x", &e.us, dir, &e.port, &e.value) != 4) continue;
    e.out = dir[0] == 'o';
    entries.push_back(e);
  }
  fclose(f);
  return entries;
}

// Keeps accesses to the three ports from base, without time or direction, so two runs compare
// equal whatever their speed. With base 0x378, value 0x03 at 0x37A becomes "c 03".
std::vector<std::string> PortTraffic(const std::vector<TraceEntry>& trace, unsigned base) {
  std::vector<std::string> traffic;
  for (const TraceEntry& e : trace) {
    if (e.port < base || e.port > base + 2) continue;
    char text[8];
    char kind = e.port == base ? 'd' : e.port == base + 2 ? 'c' : 's';
    snprintf(text, sizeof text, "%c %02x", kind, e.value);
    traffic.push_back(text);
  }
  return traffic;
}

bool AnyLineCommand(const std::vector<TraceEntry>& trace, unsigned base) {
  for (const TraceEntry& e : trace) {
    if (e.out && e.port == base + 2 && e.value == 0x03) return true;
  }
  return false;
}

std::vector<unsigned> LatchedCommands(const std::vector<TraceEntry>& trace, unsigned base) {
  std::vector<unsigned> commands;
  // The data port holds its last written value, so each write of 0x03 to base + 2 records whatever
  // was written to base before it. Writing 0x41 and then 0x03 twice yields 0x41 twice.
  unsigned data = 0;
  for (const TraceEntry& e : trace) {
    if (!e.out) continue;
    if (e.port == base) data = e.value;
    if (e.port == base + 2 && e.value == 0x03) commands.push_back(data);
  }
  return commands;
}

// Each address is right-aligned in five columns and followed by five backspaces, both ends
// included: 9 to 10 gives four blanks and 9, then three blanks and 10.
std::string AddressFields(unsigned first, unsigned last) {
  std::string text;
  char field[16];
  for (unsigned a = first; a <= last; ++a) {
    snprintf(field, sizeof field, "%5u\b\b\b\b\b", a);
    text += field;
  }
  return text;
}
