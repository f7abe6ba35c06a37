// Starting a program for a test or benchmark: one fork and exec for every way the tests
// start a tool (pipes, a file, a pseudo-terminal, another user, limits, blocked breaks).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

struct Launch {
  std::string path;               // the program to run
  std::vector<std::string> argv;  // argv[0] included
  // The whole environment: PATH, LC_ALL=C and no system bus unless `env` names them.
  std::map<std::string, std::string> env;
  // Descriptors that become the child's 0, 1 and 2; kNull for /dev/null, kClosed to start
  // with that descriptor closed.
  int in = kNull;
  int out = kNull;
  int err = kNull;
  bool own_terminal = false;    // a new session with `terminal` as its controlling one
  int terminal = kNull;         // with own_terminal: the terminal; kNull for `in`
  bool no_terminal = false;     // a new session without a controlling terminal
  long file_size_limit = -1;    // RLIMIT_FSIZE in bytes, -1 for none
  int open_files_limit = -1;    // RLIMIT_NOFILE, -1 for none
  int run_as_uid = -1;          // when running as root: drop to this user (and group) first
  bool breaks_blocked = false;  // SIGINT, SIGTERM, SIGHUP blocked at exec
  bool hangup_ignored = false;  // SIGHUP ignored at exec, as nohup leaves it
  // RLIMIT_RTTIME's soft limit in microseconds, the hard one kept; -1 for none.
  long realtime_cpu_soft_limit_us = -1;
  // Files /dev/null is bound over in a mount namespace of the child's own, so the program
  // finds them empty (root only).
  std::vector<std::string> hidden_files{};

  static constexpr int kNull = -1;
  static constexpr int kClosed = -2;
};

// The child's pid; a test process that cannot fork aborts. A child that cannot exec ends
// with 127, one that cannot become `run_as_uid` with 126, one that cannot hide
// `hidden_files` with kCannotHide.
pid_t Start(const Launch& launch);

// Waits for `pid`; its exit code, or 128 + the signal that ended it.
int WaitExitCode(pid_t pid);

// A child's exit code where the machine allows no mount namespace: no tool's.
inline constexpr int kCannotHide = 125;
