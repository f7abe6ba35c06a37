// Running the built tools as a user would, with a chosen environment, and reading back
// what they left: console text, report, exit code, trace and chip files. Shared by the
// end-to-end tests and the benchmarks.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// An answer to a prompt: once the console has shown `when` for the `nth` time, `act` runs
// (a test putting the next chip in, say), then `keys` go to standard input, which
// `close_input` then ends.
struct PromptAnswer {
  std::string when;
  int nth = 1;
  std::function<void()> act{};
  std::string keys = "\n";
  bool close_input = false;
};

struct ToolRun {
  std::string tool;  // "chipput", "chipget" or "chipchk"
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::optional<std::string> stdin_data;  // none: /dev/null, which counts as a key
  long file_size_limit = -1;              // RLIMIT_FSIZE in bytes, -1 for none
  int open_files_limit = -1;              // RLIMIT_NOFILE, -1 for none
  long realtime_cpu_soft_limit_us = -1;   // RLIMIT_RTTIME's soft limit in us, -1 for none
  // Sends `signal_number` once the console has shown `signal_when`, `signal_delay_ms`
  // later.
  int signal_number = 0;
  std::string signal_when{};
  int signal_delay_ms = 0;
  int signal_when_nth = 1;       // the time `signal_when` shows that counts
  int signal_repeat_ms = 0;      // then again every this many ms until the tool ends (0: once)
  bool hold_stdin_open = false;  // standard input a pipe that stays open and empty
  // Standard input a pipe that takes these answers in turn (and stays open otherwise).
  std::vector<PromptAnswer> answers{};
  bool close_stderr = false;  // start the tool with descriptor 2 closed
  // Once the console has shown this, stop reading it (so a small pipe fills up), or
  // close it (so the next write finds no reader).
  std::string stop_reading_err_when{};
  std::string close_err_when{};
  int err_pipe_bytes = 0;                  // F_SETPIPE_SZ for the console pipe, 0 for 1 MiB
  int timeout_ms = 120000;                 // then the tool is killed and the run counts as hung
  int run_as_uid = -1;                     // when running as root: drop to this user first
  std::string binary{};                    // another build of the tool (a benchmark's baseline)
  bool start_with_breaks_blocked = false;  // SIGINT, SIGTERM, SIGHUP blocked at exec
  bool start_with_hangup_ignored = false;  // SIGHUP ignored at exec, as under nohup
  // In a session of its own without a terminal, so /dev/tty is none even when the tests
  // run from one.
  bool no_terminal = false;
  // Files the tool finds as /dev/null, in a mount namespace of its own (root only): a
  // library the machine lacks.
  std::vector<std::string> hidden_files{};
};

inline constexpr int kHung = -2;

struct ToolResult {
  int exit_code = -1;  // kHung when the timeout struck
  std::string out;     // standard output: only run-time error reports
  std::string err;     // standard error: the console
};

std::string ToolPath(const std::string& tool);
// Runs with a clean environment: PATH, the DOS program's console (LC_ALL=sl_SI.IBM852, the
// locale compiled for the tests where the system lacks it, and LPTBURN_PROGRESS=always, the
// running field off a terminal too) and `run.env`, where LPTBURN_PROGRESS="" leaves the
// setting out and an LC_ALL of its own takes the place of the DOS locale.
ToolResult RunTool(const ToolRun& run);

// "TYPE:FILE" or "TYPE:FILE:OPTIONS": the simulated programmer as LPTBURN_LPTn's value
// names it after "sim:".
std::string Sim(const std::string& type, const std::string& chip, const std::string& options = "");

// The environment that puts a tool on the simulated programmer `sim` (as Sim makes it) at
// LPT1, with no LPT2, and the trace into `trace` unless that is empty.
std::map<std::string, std::string> SimEnv(const std::string& sim, const std::string& trace = "");

// The environment that puts a tool on the ppdev emulator: `node` behaves as LPT1's
// /dev/parportN (the file must exist), with sim:`sim` behind it and its live state in
// `state`; LPT2 is none.
std::map<std::string, std::string> PpdevEmuEnv(const std::string& node, const std::string& sim,
                                               const std::string& state);

struct TraceEntry {
  double us;
  bool out;
  unsigned port;
  unsigned value;
};
std::vector<TraceEntry> ReadTrace(const std::string& path);
// Accesses to one printer port's three registers, as "d aa", "c 01", "s 7f".
std::vector<std::string> PortTraffic(const std::vector<TraceEntry>& trace, unsigned base);
// True when some command byte was latched into the programmer at `base`: the probe
// never latches one, so this tells whether a line was touched.
bool AnyLineCommand(const std::vector<TraceEntry>& trace, unsigned base);
// The command bytes latched into the programmer at `base`, in order (the data register's
// value at each auto-feed pulse).
std::vector<unsigned> LatchedCommands(const std::vector<TraceEntry>& trace, unsigned base);

// The address field as ShowAddress writes it, for each address from `first` to `last`.
std::string AddressFields(unsigned first, unsigned last);
