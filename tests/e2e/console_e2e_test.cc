// The console as a log, a pipe and a terminal meet it: the running field only where the
// --progress mode sends it, and every other byte the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kRunTimeoutMs = 60000;

// The console of a run with standard error on a raw pseudo-terminal (standard input
// /dev/null, which answers the prompt).
std::string RunOnTerminal(const std::string& tool, const std::vector<std::string>& args,
                          std::map<std::string, std::string> env) {
  int master = -1, slave = -1;
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct termios raw;
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  if (!env.contains("LPTBURN_PROGRESS")) env["LPTBURN_PROGRESS"] = "always";
  if (env["LPTBURN_PROGRESS"].empty()) env.erase("LPTBURN_PROGRESS");
  Launch launch{ToolPath(tool), {tool}, env};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.out = launch.err = slave;
  pid_t pid = Start(launch);
  close(slave);
  std::string out;
  char buf[4096];
  for (;;) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, kRunTimeoutMs) <= 0) break;
    ssize_t n = read(master, buf, sizeof buf);
    // EIO once the last holder of the terminal's other side has gone.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  WaitExitCode(pid);
  close(master);
  return out;
}

// Where two consoles first differ, with a little of each from there: a whole console is
// too long to read in a failure.
std::string FirstDifference(const std::string& got, const std::string& want) {
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  if (at == got.size() && at == want.size()) return "";
  auto excerpt = [&](const std::string& s) {
    return testing::PrintToString(s.substr(at >= 20 ? at - 20 : 0, 60));
  };
  return "at byte " + std::to_string(at) + " of " + std::to_string(got.size()) + "/" +
         std::to_string(want.size()) + ": got " + excerpt(got) + ", want " + excerpt(want);
}

// `console` without its running fields: each run of backspaces and the field it backs
// over.
std::string WithoutFields(const std::string& console) {
  std::string out;
  for (size_t i = 0; i < console.size();) {
    size_t run = console.find_first_not_of('\b', i);
    if (console[i] == '\b') {
      size_t backs = (run == std::string::npos ? console.size() : run) - i;
      out.resize(out.size() >= backs ? out.size() - backs : 0);
      i += backs;
      continue;
    }
    out += console[i++];
  }
  return out;
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(dir_.File("image.bin"), FixtureBytes(8192)); }
  // chipput --check on an erased chip, so every pass runs: the check's reading,
  // programming, verify.
  std::vector<std::string> Args(const std::string& mode) const {
    std::vector<std::string> args;
    if (!mode.empty()) args.push_back("--progress=" + mode);
    args.insert(args.end(), {"--check", dir_.File("image.bin"), "2764"});
    return args;
  }
  // A fresh erased chip for each run.
  std::map<std::string, std::string> Env() const {
    unlink(dir_.File("chip.bin").c_str());
    return SimEnv(Sim("2764", dir_.File("chip.bin")));
  }
  TempDir dir_;
};

TEST_F(ConsoleTest, FieldGoesWhereTheModeSendsAndNothingElseChanges) {
  ToolResult dos = RunTool({"chipput", Args("always"), Env(), std::nullopt});
  ASSERT_EQ(dos.exit_code, 0) << dos.err;
  ASSERT_NE(dos.err.find(" 8191 100%\b"), std::string::npos);
  const std::string plain = WithoutFields(dos.err);
  ASSERT_EQ(plain.find('\b'), std::string::npos);
  ASSERT_NE(plain.find("Verifikacija"), std::string::npos);
  struct Case {
    std::string mode;  // "" for the default
    std::string setting;
    bool terminal;
    bool field;
  } cases[] = {
      {"", "", false, false},           {"", "", true, true},
      {"auto", "", false, false},       {"auto", "", true, true},
      {"always", "", false, true},      {"always", "", true, true},
      {"never", "", false, false},      {"never", "", true, false},
      {"", "always", false, true},      {"", "never", true, false},
      {"auto", "always", false, false}, {"q", "always", true, false},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> env = Env();
    env["LPTBURN_PROGRESS"] = c.setting;
    std::vector<std::string> args = Args(c.mode == "q" ? "" : c.mode);
    if (c.mode == "q") args.insert(args.begin(), "-q");
    std::string console = c.terminal ? RunOnTerminal("chipput", args, env)
                                     : RunTool({"chipput", args, env, std::nullopt}).err;
    SCOPED_TRACE("--progress=" + c.mode + " LPTBURN_PROGRESS=" + c.setting +
                 (c.terminal ? " on a terminal" : " on a pipe"));
    // A terminal that cannot take a field at once while the voltage is on loses it: only
    // a pipe as large as the run's console is held to every byte.
    if (c.field && !c.terminal) {
      EXPECT_EQ(FirstDifference(console, dos.err), "");
    }
    EXPECT_EQ(FirstDifference(WithoutFields(console), plain), "");
    EXPECT_EQ(console.find(" 8191\b") != std::string::npos, c.field);
  }
}

TEST_F(ConsoleTest, BadSettingIsRefusedBeforeThePortIsTouched) {
  std::map<std::string, std::string> env =
      SimEnv(Sim("2764", dir_.File("chip.bin")), dir_.File("trace"));
  env["LPTBURN_PROGRESS"] = "sometimes";
  ToolResult r = RunTool({"chipchk", {"2764"}, env, std::nullopt});
  EXPECT_EQ(r.exit_code, 78);
  EXPECT_NE(r.err.find("LPTBURN_PROGRESS: 'sometimes' is not auto, always or never"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(ReadTrace(dir_.File("trace")).empty());
  ToolResult bad = RunTool({"chipchk", {"--progress=often", "2764"}, Env(), std::nullopt});
  EXPECT_EQ(bad.exit_code, 64);
  EXPECT_NE(bad.err.find("--progress: 'often' is not a progress mode; use auto, always or never"),
            std::string::npos)
      << bad.err;
}

}  // namespace
