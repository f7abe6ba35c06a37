// The one fork and exec of the tests and benchmarks.
#include "tests/support/launch.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

std::vector<std::string> EnvironmentText(const std::map<std::string, std::string>& env) {
  // No system bus unless a test names one: a RealtimeKit on the machine's bus would grant
  // what a case expects refused.
  std::map<std::string, std::string> all = {
      {"PATH", "/usr/bin:/bin"},
      {"LC_ALL", "C"},
      {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket"}};
  for (const auto& [k, v] : env) all[k] = v;
  std::vector<std::string> text;
  for (const auto& [k, v] : all) text.push_back(k + "=" + v);
  return text;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// In the child: `fd` becomes `target` (or /dev/null, or stays closed).
void Place(int fd, int target) {
  if (fd == Launch::kNull) fd = open("/dev/null", O_RDWR);
  if (fd >= 0) dup2(fd, target);
}

[[noreturn]] void BecomeProgram(const Launch& launch, char* const* argv, char* const* envp) {
  if (launch.own_terminal) {
    setsid();
    ioctl(launch.terminal == Launch::kNull ? launch.in : launch.terminal, TIOCSCTTY, 0);
  } else if (launch.no_terminal) {
    setsid();
  }
  Place(launch.in, 0);
  Place(launch.out, 1);
  Place(launch.err, 2);
  for (int fd = 3; fd < 256; ++fd) close(fd);
  for (int fd = 0; fd < 3; ++fd) {
    if ((fd == 0 ? launch.in : fd == 1 ? launch.out : launch.err) == Launch::kClosed) close(fd);
  }
  if (!launch.hidden_files.empty()) {
    // Private, so the bind never reaches the test's own view of the files.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      _exit(kCannotHide);
    }
    for (const std::string& file : launch.hidden_files) {
      if (mount("/dev/null", file.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(kCannotHide);
    }
  }
  if (launch.run_as_uid >= 0 && geteuid() == 0) {
    if (setgid(static_cast<gid_t>(launch.run_as_uid)) != 0 ||
        setuid(static_cast<uid_t>(launch.run_as_uid)) != 0) {
      _exit(126);
    }
  }
  if (launch.file_size_limit >= 0) {
    struct rlimit limit = {static_cast<rlim_t>(launch.file_size_limit),
                           static_cast<rlim_t>(launch.file_size_limit)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (launch.open_files_limit >= 0) {
    struct rlimit limit = {static_cast<rlim_t>(launch.open_files_limit),
                           static_cast<rlim_t>(launch.open_files_limit)};
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (launch.realtime_cpu_soft_limit_us >= 0) {
    struct rlimit limit;
    getrlimit(RLIMIT_RTTIME, &limit);
    limit.rlim_cur = static_cast<rlim_t>(launch.realtime_cpu_soft_limit_us);
    setrlimit(RLIMIT_RTTIME, &limit);
  }
  if (launch.breaks_blocked) {
    sigset_t breaks;
    sigemptyset(&breaks);
    sigaddset(&breaks, SIGINT);
    sigaddset(&breaks, SIGTERM);
    sigaddset(&breaks, SIGHUP);
    sigprocmask(SIG_BLOCK, &breaks, nullptr);
  }
  if (launch.hangup_ignored) signal(SIGHUP, SIG_IGN);
  execve(launch.path.c_str(), argv, envp);
  _exit(127);
}

}  // namespace

pid_t Start(const Launch& launch) {
  // Everything the child needs is made before the fork: after it, only system calls.
  std::vector<std::string> argv_text = launch.argv;
  std::vector<std::string> env_text = EnvironmentText(launch.env);
  std::vector<char*> argv = Pointers(argv_text);
  std::vector<char*> envp = Pointers(env_text);
  pid_t pid = fork();
  if (pid == 0) BecomeProgram(launch, argv.data(), envp.data());
  if (pid < 0) {
    // A test cannot go on without its child, and a kill of the pid -1 it would hand back
    // reaches every process of the user.
    perror("lptburn tests: fork");
    abort();
  }
  return pid;
}

int WaitExitCode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
