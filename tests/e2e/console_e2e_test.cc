// The console as a log, a pipe and a terminal meet it, in each locale: the running field
// only where the --progress mode sends it, every other byte the same, and the texts in the
// locale's character set.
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
#include "tests/support/test_locales.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kRunTimeoutMs = 60000;

// The console of a run with standard error on a raw pseudo-terminal (standard input
// /dev/null, which answers the prompt); an empty LPTBURN_PROGRESS is none.
std::string RunOnTerminal(const std::string& tool, const std::vector<std::string>& args,
                          std::map<std::string, std::string> env) {
  int master = -1, slave = -1;
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct termios raw;
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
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

bool Ascii(const std::string& text) {
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0x80) != 0) return false;
  }
  return true;
}

class ConsoleRunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    locale_env_ = LocaleEnv(why);
    if (!why.empty()) GTEST_SKIP() << why;
    WriteFileBytes(dir_.File("image.bin"), FixtureBytes(8192));
  }
  // chipput --check on an erased chip, so every pass runs: the check's reading,
  // programming, verify.
  std::vector<std::string> Args(const std::string& mode) const {
    std::vector<std::string> args;
    if (!mode.empty()) args.push_back("--progress=" + mode);
    args.insert(args.end(), {"--check", dir_.File("image.bin"), "2764"});
    return args;
  }
  // A fresh erased chip for each run, in `locale`.
  std::map<std::string, std::string> Env(const std::string& locale) const {
    unlink(dir_.File("chip.bin").c_str());
    std::map<std::string, std::string> env = SimEnv(Sim("2764", dir_.File("chip.bin")));
    env.insert(locale_env_.begin(), locale_env_.end());
    env["LC_ALL"] = locale;
    return env;
  }
  std::string Console(const std::string& locale, const std::string& mode, bool terminal,
                      const std::string& setting = "") const {
    std::map<std::string, std::string> env = Env(locale);
    env["LPTBURN_PROGRESS"] = setting;
    std::vector<std::string> args = Args(mode == "q" ? "" : mode);
    if (mode == "q") args.insert(args.begin(), "-q");
    return terminal ? RunOnTerminal("chipput", args, env)
                    : RunTool({"chipput", args, env, std::nullopt}).err;
  }
  std::map<std::string, std::string> locale_env_;
  TempDir dir_;
};

// Each locale's console on a pipe and a terminal with each mode: the field only where the
// mode sends it, every other byte the same, and the texts in the locale's character set.
TEST_F(ConsoleRunsTest, EachLocaleTerminalAndPipeWithEachMode) {
  std::map<std::string, std::string> stream;
  const std::string locales[] = {"C", kSlovenianLocale, kEnglishLocale, kLatin2Locale, kDosLocale};
  for (const std::string& locale : locales) {
    stream[locale] = Console(locale, "always", false);
    ASSERT_NE(stream[locale].find(" 8191 100%\b"), std::string::npos) << locale;
  }
  // The DOS program's bytes where the locale is its code page; ASCII in C; the one
  // console in each other set.
  const std::string& utf8 = stream[kSlovenianLocale];
  EXPECT_NE(stream[kDosLocale].find("Verifikacija uspe\xE7no kon\x9F"), std::string::npos);
  EXPECT_EQ(FirstDifference(stream[kDosLocale], Recode(utf8, "UTF-8", "CP852")), "");
  EXPECT_EQ(FirstDifference(stream[kLatin2Locale], Recode(utf8, "UTF-8", "ISO-8859-2")), "");
  EXPECT_TRUE(Ascii(stream["C"]));
  EXPECT_EQ(FirstDifference(stream["C"], PlainLetters(utf8)), "");
  EXPECT_NE(stream[kEnglishLocale].find("Verification completed successfully."), std::string::npos);
  struct Case {
    std::string mode;  // "" for the default, "q" for -q
    bool terminal;
    bool field;
    std::string setting = "";
  } cases[] = {
      {"", false, false},           {"", true, true},
      {"auto", false, false},       {"auto", true, true},
      {"always", true, true},       {"never", false, false},
      {"never", true, false},       {"", false, true, "always"},
      {"", true, false, "never"},   {"auto", false, false, "always"},
      {"q", true, false, "always"},
  };
  for (const std::string& locale : locales) {
    const std::string plain = WithoutFields(stream[locale]);
    ASSERT_EQ(plain.find('\b'), std::string::npos);
    for (const Case& c : cases) {
      // The settings' rows once, in one locale.
      if (!c.setting.empty() && locale != kDosLocale) continue;
      SCOPED_TRACE(locale + " --progress=" + c.mode + " LPTBURN_PROGRESS=" + c.setting +
                   (c.terminal ? " on a terminal" : " on a pipe"));
      std::string console = Console(locale, c.mode, c.terminal, c.setting);
      // A terminal that cannot take a field at once while the voltage is on loses it: a
      // pipe as large as the run's console keeps every byte.
      if (c.field && !c.terminal) {
        EXPECT_EQ(FirstDifference(console, stream[locale]), "");
      }
      EXPECT_EQ(FirstDifference(WithoutFields(console), plain), "");
      EXPECT_EQ(console.find(" 8191\b") != std::string::npos, c.field);
    }
  }
}

TEST_F(ConsoleRunsTest, BadSettingIsRefusedBeforeThePortIsTouched) {
  std::map<std::string, std::string> env =
      SimEnv(Sim("2764", dir_.File("chip.bin")), dir_.File("trace"));
  env["LPTBURN_PROGRESS"] = "sometimes";
  ToolResult r = RunTool({"chipchk", {"2764"}, env, std::nullopt});
  EXPECT_EQ(r.exit_code, 78);
  EXPECT_NE(r.err.find("LPTBURN_PROGRESS: 'sometimes' is not auto, always or never"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(ReadTrace(dir_.File("trace")).empty());
  ToolResult bad = RunTool({"chipchk", {"--progress=often", "2764"}, Env("C"), std::nullopt});
  EXPECT_EQ(bad.exit_code, 64);
  EXPECT_NE(bad.err.find("--progress: 'often' is not a progress mode; use auto, always or never"),
            std::string::npos)
      << bad.err;
}

}  // namespace
