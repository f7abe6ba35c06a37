// The tools on a pseudo-terminal, as a user at a keyboard meets them: the prompt, a key
// that ends the wait and is taken from the terminal, no echo, the terminal put back, Ctrl-C at
// each phase, and the texts in a UTF-8 and in the C locale.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "tests/e2e/e2e_util.h"
#include "tests/ppdev_emu/emu_state.h"
#include "tests/support/test_locales.h"
#include "tests/support/test_names.h"
#include "tests/support/test_support.h"

namespace {

constexpr useconds_t kTypingPauseUs = 100000;

// A tool started with a pseudo-terminal as its controlling terminal on fds 0, 1 and 2.
class PtyTool {
 public:
  // `program`: another program than the tool named `tool` (a shell).
  PtyTool(const std::string& tool, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env, const std::string& program = "") {
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    tcgetattr(slave_, &before_);
    // The locale is the caller's to choose, as a user's terminal has one.
    std::map<std::string, std::string> tool_env = {{"LC_ALL", ""}};
    for (const auto& [k, v] : env) tool_env[k] = v;
    Launch launch{program.empty() ? ToolPath(tool) : program, {tool}, tool_env};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.in = launch.out = launch.err = slave_;
    launch.own_terminal = true;
    pid_ = Start(launch);
  }
  ~PtyTool() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(slave_);
  }

  // Reads the terminal's output until `text` has appeared `times` times (true) or the time
  // is up.
  bool WaitFor(const std::string& text, int timeout_ms = 20000, int times = 1) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Count(text) < times) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::string out = Output();
        ADD_FAILURE() << "terminal shows: " << out.substr(0, 300) << " ... "
                      << out.substr(out.size() > 300 ? out.size() - 300 : 0);
        return false;
      }
      if (!ReadSome(50)) continue;
    }
    return true;
  }
  int Count(const std::string& text) const {
    std::string out = Output();
    int n = 0;
    for (size_t pos = out.find(text); pos != std::string::npos; pos = out.find(text, pos + 1)) ++n;
    return n;
  }
  // Typed as a person would, a moment after what they answer appeared. A key typed within
  // microseconds of the prompt can be lost to ThreadSanitizer's deferred signal delivery
  // (seen only in that build, never in the plain one, under the same load).
  void Send(const std::string& keys) {
    usleep(kTypingPauseUs);
    (void)!write(master_, keys.data(), keys.size());
  }
  // Reads the rest of the output and returns the exit code.
  int Finish() {
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!ReadSome(50)) usleep(1000);
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        while (ReadSome(10)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
  }
  // The terminal turns each LF into CR LF on the way out; the tools' CR LF arrives as
  // CR CR LF.
  std::string Output() const {
    std::string text = output_;
    for (size_t pos; (pos = text.find("\r\r\n")) != std::string::npos;)
      text.replace(pos, 3, "\r\n");
    return text;
  }
  struct termios Settings() const {
    struct termios t;
    tcgetattr(slave_, &t);
    return t;
  }
  const struct termios& SettingsBefore() const { return before_; }
  // A slow terminal: at most `chunk` bytes a read and `pause_us` after each; once the
  // output shows `stall_when`, one stall of `stall_ms` without reading.
  void ReadSlowly(size_t chunk, int pause_us, const std::string& stall_when = "",
                  int stall_ms = 0) {
    chunk_ = chunk;
    pause_us_ = pause_us;
    stall_when_ = stall_when;
    stall_ms_ = stall_ms;
  }
  int QueuedInput() const {
    int n = 0;
    ioctl(slave_, FIONREAD, &n);
    return n;
  }

 private:
  bool ReadSome(int timeout_ms) {
    struct pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[65536];
    ssize_t n = read(master_, buf, std::min(chunk_, sizeof buf));
    if (n <= 0) return false;
    output_.append(buf, static_cast<size_t>(n));
    if (pause_us_ > 0) usleep(static_cast<useconds_t>(pause_us_));
    if (!stall_when_.empty() && output_.find(stall_when_) != std::string::npos) {
      stall_when_.clear();
      usleep(static_cast<useconds_t>(stall_ms_) * 1000);
    }
    return true;
  }

  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string output_;
  struct termios before_;
  size_t chunk_ = 65536;
  int pause_us_ = 0;
  std::string stall_when_;
  int stall_ms_ = 0;
};

bool SameSettings(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag;
}

class TerminalTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Env(const std::string& type, const std::string& locale = "C") {
    std::map<std::string, std::string> env =
        SimEnv(Sim(type, dir_.File("chip.bin")), dir_.File("trace"));
    env["LC_ALL"] = locale;
    return env;
  }
  std::vector<unsigned> LastCommands(size_t n) {
    std::vector<unsigned> all = LatchedCommands(ReadTrace(dir_.File("trace")), 0x378);
    return std::vector<unsigned>(all.end() - std::min(n, all.size()), all.end());
  }
  // The timer bytes written to port 0x40, in order.
  std::vector<unsigned> TimerBytes() {
    std::vector<unsigned> bytes;
    for (const TraceEntry& e : ReadTrace(dir_.File("trace"))) {
      if (e.out && e.port == 0x40) bytes.push_back(e.value);
    }
    return bytes;
  }
  bool VoltageEverOn() {
    std::vector<unsigned> all = LatchedCommands(ReadTrace(dir_.File("trace")), 0x378);
    return std::find(all.begin(), all.end(), 0x06u) != all.end();
  }
  TempDir dir_;
};

TEST_F(TerminalTest, KeyEndsTheWaitUnechoedAndIsTaken) {
  // A letter, and an arrow key's whole sequence.
  for (const std::string key : {"A", "\x1b[A"}) {
    PtyTool tool("chipchk", {"2764"}, Env("2764"));
    ASSERT_TRUE(tool.WaitFor("pritisni [space]\r\n"));
    struct termios waiting = tool.Settings();
    EXPECT_EQ(waiting.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(waiting.c_lflag & ISIG, 0u);
    tool.Send(key);
    EXPECT_EQ(tool.Finish(), 0);
    std::string out = tool.Output();
    EXPECT_NE(out.find("Eprom je prazen\r\nVzami EPROM iz programatorja.\r\n"), std::string::npos);
    EXPECT_EQ(out.find('A'), std::string::npos) << "the key was echoed";
    EXPECT_TRUE(SameSettings(tool.Settings(), tool.SettingsBefore()));
    // Read, so the next command line does not start with it.
    EXPECT_EQ(tool.QueuedInput(), 0);
  }
}

// Standard input not a terminal: readable data is the key, and none of it is read.
TEST_F(TerminalTest, DataOnAPipeAnswersThePromptUnread) {
  std::string script = "printf xyz | { \"$0\" 2764 2>/dev/null; cat; } >\"$1\"";
  Launch launch{
      "/bin/sh", {"sh", "-c", script, ToolPath("chipchk"), dir_.File("after")}, Env("2764")};
  EXPECT_EQ(WaitExitCode(Start(launch)), 0);
  std::vector<uint8_t> after = ReadFileBytes(dir_.File("after"));
  EXPECT_EQ(std::string(after.begin(), after.end()), "xyz");
}

// A batch on a terminal: each prompt takes its key, and Ctrl-D at a later one ends the
// batch with nothing left for the shell.
TEST_F(TerminalTest, ABatchTakesAKeyAChipAndEndsAtCtrlD) {
  WriteFileBytes(dir_.File("chip.bin"), FixtureBytes(8192));
  PtyTool tool("chipget", {"-q", "--repeat", dir_.File("dump.bin"), "2764"}, Env("2764"));
  ASSERT_TRUE(tool.WaitFor("pritisni [space]\r\n"));
  tool.Send(" ");
  ASSERT_TRUE(tool.WaitFor("chipget: chip 2; Ctrl-D at the prompt ends the batch\r\n"));
  ASSERT_TRUE(tool.WaitFor("pritisni [space]\r\n", 20000, 2));
  tool.Send("x");
  ASSERT_TRUE(tool.WaitFor("pritisni [space]\r\n", 20000, 3));
  tool.Send("\x04");
  EXPECT_EQ(tool.Finish(), 0);
  EXPECT_TRUE(tool.Output().ends_with("chipget: 2 chips: 2 read and verified\r\n"))
      << tool.Output();
  EXPECT_EQ(ReadFileBytes(dir_.File("dump-2.bin")), FixtureBytes(8192));
  EXPECT_TRUE(SameSettings(tool.Settings(), tool.SettingsBefore()));
  EXPECT_EQ(tool.QueuedInput(), 0);
}

TEST_F(TerminalTest, CtrlCAtThePromptEndsBeforeTheVoltageGoesOn) {
  WriteFileBytes(dir_.File("image.bin"), FixtureBytes(256));
  PtyTool tool("chipput", {dir_.File("image.bin"), "27256"}, Env("27256"));
  ASSERT_TRUE(tool.WaitFor("pritisni [space]\r\n"));
  tool.Send("\x03");
  EXPECT_EQ(tool.Finish(), 255);
  std::string out = tool.Output();
  EXPECT_TRUE(out.ends_with(
      "Programiranje...\r\n^C\r\nchipput: stopped before programming: the chip is untouched\r\n"))
      << out;
  EXPECT_FALSE(VoltageEverOn());
  EXPECT_TRUE(SameSettings(tool.Settings(), tool.SettingsBefore()));
  // The break's keystroke is discarded, not left for the shell.
  EXPECT_EQ(tool.QueuedInput(), 0);
}

TEST_F(TerminalTest, CtrlCDuringTheReadPass) {
  WriteFileBytes(dir_.File("chip.bin"), FixtureBytes(32768));
  PtyTool tool("chipget", {dir_.File("dump.bin"), "27256"}, Env("27256"));
  ASSERT_TRUE(tool.WaitFor("pritisni [space]\r\n"));
  tool.Send(" ");
  ASSERT_TRUE(tool.WaitFor("Branje...\r\n"));
  ASSERT_TRUE(tool.WaitFor("  100\b\b\b\b\b"));
  tool.Send("\x03");
  EXPECT_EQ(tool.Finish(), 255);
  std::string out = tool.Output();
  EXPECT_TRUE(out.ends_with("^C\r\nchipget: " + dir_.File("dump.bin") + " was not written\r\n"))
      << out;
  EXPECT_EQ(out.find("Verifikacija"), std::string::npos);
  EXPECT_NE(access(dir_.File("dump.bin").c_str(), F_OK), 0);
  EXPECT_FALSE(VoltageEverOn());
  EXPECT_TRUE(SameSettings(tool.Settings(), tool.SettingsBefore()));
}

// One pass's fields as the terminal got them, from the end of `start` to `end`: whole
// fields only, in rising order, the last one the pass's last address. `size` is the
// programming pass's image size (address, percentage, "%"), 0 for the address field.
void ExpectWholeFields(const std::string& out, const std::string& start, const std::string& end,
                       uint32_t size, unsigned last) {
  size_t from = out.find(start);
  ASSERT_NE(from, std::string::npos) << start;
  from += start.size();
  size_t to = out.find(end, from);
  ASSERT_NE(to, std::string::npos) << end;
  std::string pass = out.substr(from, to - from);
  size_t width = size != 0 ? 10 : 5;
  ASSERT_EQ(pass.size() % (2 * width), 0u) << "a field cut short: " << pass.size() << " bytes";
  long previous = -1;
  for (size_t at = 0; at < pass.size(); at += 2 * width) {
    unsigned address = static_cast<unsigned>(std::stoul(pass.substr(at, 5)));
    char field[16];
    snprintf(field, sizeof field, "%5u", address);
    if (size != 0) {
      // Where 100 (a + 1) is a multiple of the size, the rounded quotient may show one less.
      unsigned percent = 100 * (address + 1) / size;
      if (100 * (address + 1) % size == 0 && std::stoul(pass.substr(at + 5, 4)) != percent) {
        --percent;
      }
      snprintf(field, sizeof field, "%5u%4u%%", address, percent);
    }
    ASSERT_EQ(pass.substr(at, 2 * width), field + std::string(width, '\b')) << "at byte " << at;
    ASSERT_GT(static_cast<long>(address), previous) << "at byte " << at;
    previous = address;
  }
  EXPECT_EQ(previous, static_cast<long>(last));
}

// Ctrl-C typed on a terminal and SIGINT sent to a tool whose console is a pipe: the
// same break, the same safe end.
struct CtrlCCase : NamedRow {
  bool terminal;
  // A terminal that stopped reading for a second before the key: what the tool wrote
  // meanwhile waits in the terminal when the break comes.
  bool stalled = false;
};

class RealClockCtrlCTest : public TerminalTest, public ::testing::WithParamInterface<CtrlCCase> {};

TEST_P(RealClockCtrlCTest, WhileProgrammingLeavesTheProgrammerSafe) {
  std::vector<uint8_t> image = FixtureBytes(32768);
  WriteFileBytes(dir_.File("image.bin"), image);
  auto env = Env("27256");
  env["LPTBURN_CLOCK"] = "real";
  std::string out;
  if (GetParam().terminal) {
    PtyTool tool("chipput", {dir_.File("image.bin"), "27256"}, env);
    ASSERT_TRUE(tool.WaitFor("pritisni [space]\r\n"));
    if (GetParam().stalled) tool.ReadSlowly(256, 0, "   20   0%", 1000);
    tool.Send(" ");
    ASSERT_TRUE(tool.WaitFor("   20   0%"));
    tool.Send("\x03");
    EXPECT_EQ(tool.Finish(), 255);
    out = tool.Output();
    EXPECT_TRUE(SameSettings(tool.Settings(), tool.SettingsBefore()));
  } else {
    ToolRun run{"chipput", {dir_.File("image.bin"), "27256"}, env, std::nullopt};
    run.signal_number = SIGINT;
    run.signal_when = "Programiranje...";
    run.signal_delay_ms = 1300;
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.exit_code, 255);
    out = r.err;
  }
  size_t echo = out.rfind("^C\r\n");
  ASSERT_NE(echo, std::string::npos);
  ASSERT_GE(echo, 20u);
  // The field shown when the break was acted on: the byte under way, whose pulses the
  // break cut short (or, acted on at that field's write, one never handed over), and no
  // byte after it.
  unsigned stopped_at = static_cast<unsigned>(std::stoul(out.substr(echo - 20, 5)));
  // The last line names that address, and the command that finishes the job.
  char where[64];
  snprintf(where, sizeof where, "stopped at 0x%04X: 0x0000-0x%04X are programmed", stopped_at,
           stopped_at - 1);
  std::string finish = "; finish with chipput --skip-matching " + dir_.File("image.bin") + " 27256";
  std::string line = out.substr(echo + 4);
  EXPECT_TRUE(line.starts_with(std::string("chipput: ") + where)) << line;
  EXPECT_TRUE(line.ends_with(finish + (GetParam().terminal ? "\r\n" : "\n"))) << line;
  // Nothing the tool wrote was thrown away at the key: whole fields up to that one.
  ExpectWholeFields(out, "Programiranje...\r\n", "^C\r\n", 32768, stopped_at);
  std::vector<uint8_t> chip = ReadFileBytes(dir_.File("chip.bin"));
  ASSERT_LT(stopped_at, chip.size());
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + stopped_at, chip.begin()));
  EXPECT_TRUE(chip[stopped_at] == 0xFF || chip[stopped_at] == image[stopped_at]);
  EXPECT_TRUE(
      std::all_of(chip.begin() + stopped_at + 1, chip.end(), [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(LastCommands(4), (std::vector<unsigned>{0x0B, 0x09, 0x07, 0x0F}));
  EXPECT_EQ(TimerBytes(), (std::vector<unsigned>{0x53, 0x02, 0x00, 0x00}));
}

INSTANTIATE_TEST_SUITE_P(Ways, RealClockCtrlCTest,
                         ::testing::Values(CtrlCCase{"terminal", true},
                                           CtrlCCase{"stalled_terminal", true, true},
                                           CtrlCCase{"pipe", false}),
                         RowName());

TEST_F(TerminalTest, TextsInTheLocalesCharacterSet) {
  std::string why;
  std::map<std::string, std::string> locales = LocaleEnv(why);
  if (!why.empty()) GTEST_SKIP() << why;
  struct Case {
    std::map<std::string, std::string> env;
    std::string prompt;
    std::string done;
  } cases[] = {
      {{{"LC_ALL", "C.UTF-8"}},
       "v podno\xC5\xBEje in",
       "Branje uspe\xC5\xA1no kon\xC4\x8D"
       "ano."},
      {{{"LC_ALL", kSlovenianLocale}},
       "v podno\xC5\xBEje in",
       "Branje uspe\xC5\xA1no kon\xC4\x8D"
       "ano."},
      {{{"LC_ALL", kDosLocale}},
       "v podno\xA7je in",
       "Branje uspe\xE7no kon\x9F"
       "ano."},
      {{{"LC_ALL", kLatin2Locale}},
       "v podno\xBEje in",
       "Branje uspe\xB9no kon\xE8"
       "ano."},
      {{{"LC_ALL", "C"}}, "v podnozje in", "Branje uspesno koncano."},
      {{{"LC_ALL", ""}, {"LANG", kEnglishLocale}, {"LANGUAGE", "en"}},
       "into the socket and press [space]\r\n",
       "Reading completed successfully.\r\n"},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> env = Env("2764");
    for (const auto& [k, v] : locales) env[k] = v;
    std::string settings;
    for (const auto& [k, v] : c.env) {
      env[k] = v;
      settings += k + "=" + v + " ";
    }
    SCOPED_TRACE(settings);
    PtyTool tool("chipget", {dir_.File("dump.bin"), "2764"}, env);
    ASSERT_TRUE(tool.WaitFor("[space]\r\n"));
    tool.Send("\r");
    EXPECT_EQ(tool.Finish(), 0);
    std::string out = tool.Output();
    EXPECT_NE(out.find(c.prompt), std::string::npos);
    EXPECT_NE(out.find(c.done), std::string::npos);
  }
}

struct SlowTerminalCase : NamedRow {
  uint32_t image;
  size_t chunk;
  int pause_us;
  int stall_ms;  // once the programming pass begins
};

class SlowTerminalTest : public TerminalTest,
                         public ::testing::WithParamInterface<SlowTerminalCase> {};

// A terminal slower than the fields come, and one that stops reading for a second with
// the voltage on: the programming pass shows whole fields only (some left out) and its
// last one; the verify pass, with the voltage off, every field.
TEST_P(SlowTerminalTest, ShowsWholeFieldsAndEachPasssLast) {
  const SlowTerminalCase& c = GetParam();
  WriteFileBytes(dir_.File("image.bin"), FixtureBytes(c.image));
  PtyTool tool("chipput", {dir_.File("image.bin"), "27256"}, Env("27256"));
  ASSERT_TRUE(tool.WaitFor("pritisni [space]\r\n"));
  tool.ReadSlowly(c.chunk, c.pause_us, c.stall_ms > 0 ? "Programiranje..." : "", c.stall_ms);
  tool.Send(" ");
  EXPECT_EQ(tool.Finish(), 0);
  std::string out = tool.Output();
  ExpectWholeFields(out, "Programiranje...\r\n", "\r\nProgramiranje uspe", c.image, c.image - 1);
  ExpectWholeFields(out, "Verifikacija...\r\n", "Verifikacija uspe", 0, c.image - 1);
  EXPECT_EQ(ReadFileBytes(dir_.File("chip.bin")).size(), 32768u);
}

INSTANTIATE_TEST_SUITE_P(Readers, SlowTerminalTest,
                         ::testing::Values(SlowTerminalCase{"slow", 32768, 300, 2000, 0},
                                           SlowTerminalCase{"stalled", 32768, 65536, 0, 1000}),
                         RowName());

// Ctrl-Z typed at an interactive shell: at the prompt the tool stops at once; while the
// programmer is powered the stop waits until the voltage is off. `fg` carries on to a
// clean end either way.
TEST_F(TerminalTest, CtrlZInAShellThenFg) {
#ifdef LPTBURN_SANITIZED
  GTEST_SKIP() << "the preloaded ppdev emulator does not mix with the sanitizers' runtimes";
#endif
  std::vector<uint8_t> image = FixtureBytes(400);
  WriteFileBytes(dir_.File("image.bin"), image);
  WriteFileBytes(dir_.File("parport0"), {});
  // On the ppdev emulator, whose live state shows the lines while the tool is stopped.
  std::map<std::string, std::string> env =
      PpdevEmuEnv(dir_.File("parport0"), "27256:" + dir_.File("chip.bin"), dir_.File("state"));
  env["LC_ALL"] = "C";
  auto voltage_off = [&] {
    int fd = open(dir_.File("state").c_str(), O_RDONLY);
    if (fd < 0) return false;
    void* p = mmap(nullptr, sizeof(emu::LiveState), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return false;
    const auto* live = static_cast<const emu::LiveState*>(p);
    bool off = live->magic == emu::kMagic && live->lines[emu::kVppN] == 1 &&
               live->lines[emu::kCeN] == 1 && live->voltage_off_at_ns != 0;
    munmap(p, sizeof(emu::LiveState));
    return off;
  };
  env["PS1"] = "$ ";
  env["TERM"] = "dumb";
  PtyTool shell("bash", {"--norc", "--noprofile", "-i"}, env, "/bin/bash");
  ASSERT_TRUE(shell.WaitFor("$ "));
  shell.Send(ToolPath("chipput") + " " + dir_.File("image.bin") + " 27256\r");
  ASSERT_TRUE(shell.WaitFor("pritisni [space]\r\n"));
  shell.Send("\x1a");
  ASSERT_TRUE(shell.WaitFor("Stopped"));
  EXPECT_FALSE(voltage_off());  // never on yet
  shell.Send("fg\r");
  usleep(200000);
  shell.Send(" ");
  ASSERT_TRUE(shell.WaitFor("Programiranje...\r\n"));
  usleep(1300000);  // the voltage is on, the engine running
  shell.Send("\x1a");
  auto sent = std::chrono::steady_clock::now();  // Send types after its pause
  // Answered at once (well within 100 ms on an idle machine; the bound here allows for a
  // loaded one), and the stop itself still waits.
  ASSERT_TRUE(
      shell.WaitFor("chipput: Ctrl-Z held until the programming voltage is off (about ", 2000));
  auto answered = std::chrono::steady_clock::now() - sent;
  RecordProperty(
      "ctrl_z_answer_us",
      static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(answered).count()));
  EXPECT_FALSE(voltage_off());
  ASSERT_TRUE(shell.WaitFor("Stopped", 30000, 2));
  // Stopped only once the whole pass had been made and the voltage switched off.
  EXPECT_TRUE(voltage_off());
  std::vector<uint8_t> burnt = ReadFileBytes(dir_.File("chip.bin"));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), burnt.begin()));
  shell.Send("fg\r");
  ASSERT_TRUE(shell.WaitFor("Vzami EPROM iz programatorja.\r\n", 30000));
  shell.Send("exit\r");
  EXPECT_EQ(shell.Finish(), 0);
}

}  // namespace
