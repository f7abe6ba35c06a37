// The guest's boot: the kernel fetched once into the build, an initramfs made for the case,
// QEMU started and waited for, and the console read back step by step.
#include "tests/kernel/guest.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/launch.h"
#include "tests/support/test_support.h"

namespace {

constexpr const char* kQemu = "qemu-system-x86_64";
// A boot with a whole 2764 cycle and its trace takes some 40 s under TCG; a guest that
// hangs is stopped well before CI's own limit.
constexpr int kBootTimeoutS = 300;
// 64 << 20 is 67,108,864 bytes, or 64 MiB. This is the full size of the raw disk image, however
// little of it the guest reports using.
constexpr long kDiskBytes = 64L << 20;

std::string KernelDir() { return std::string(LPTBURN_BUILD_DIR) + "/kernel"; }
std::string Script(const char* name) {
  return std::string(LPTBURN_SOURCE_DIR) + "/tests/kernel/" + name;
}

// A file that cannot be opened reads as an empty string, so a console QEMU never created simply
// yields no reports.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The program on PATH, or empty.
std::string OnPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string full = dir + "/" + name;
    if (access(full.c_str(), X_OK) == 0) return full;
  }
  return {};
}

// Runs a helper script with its output into `log`; its exit code.
int RunScript(const std::vector<std::string>& argv, const std::string& log) {
  // Truncating means the log holds only the latest run. Output and errors share this one
  // descriptor, so they land in the log in the order written.
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Launch l{argv[0], argv, {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}}};
  l.out = fd;
  l.err = fd;
  int code = WaitExitCode(Start(l));
  close(fd);
  return code;
}

// A word for the guest's sh, as it is.
std::string Quote(const std::string& word) {
  std::string q = "'";
  // Inside single quotes sh treats everything literally except the quote itself, so that one
  // closes the string, adds an escaped quote and reopens: it's becomes 'it'\''s'.
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A step's setup goes in unquoted, as script lines run before the step, while its four fields are
// quoted so that each stays one argument. The disk line comes last, after every step has run.
std::string CaseScript(const GuestBoot& boot) {
  std::string s;
  for (const GuestStep& step : boot.steps) {
    if (!step.setup.empty()) s += step.setup + "\n";
    s += "step " + Quote(step.name) + " " + Quote(step.user) + " " + Quote(step.command) + " " +
         Quote(step.check) + "\n";
  }
  if (boot.disk) s += "disk /tmp/trace\n";
  return s;
}

// Collects six bits per digit and emits a byte once eight are waiting. For "TQ==", T is 19 and Q
// is 16, giving 1232 in 12 bits; shifted right by 4 that is 77, 'M', and the four spare bits are
// dropped. Old high bits may overflow out of the unsigned value harmlessly.
std::string FromBase64(const std::string& text) {
  static const std::string kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    size_t v = kDigits.find(c);
    if (v == std::string::npos) continue;  // line ends, padding
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// The steps' reports from the console: "@@ step NAME", "@@ exit N", then "@@ out",
// "@@ err" and "@@ check", each followed by its base64, and "@@ end".
void ReadReports(const std::string& console, GuestRun& run) {
  std::stringstream lines(console);
  std::string line, name, part;
  std::map<std::string, std::string> encoded;
  while (std::getline(lines, line)) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    // Base64 has no '@', so a payload line cannot pass for a marker. Unmarked lines count only
    // while a part is open; other console text is dropped.
    if (!line.starts_with("@@ ")) {
      if (!part.empty()) encoded[part] += line;
      continue;
    }
    // In "@@ step boot" the space is found at 7, so the word is the 4 characters from 3 and the
    // rest starts at 8. With no second space, as in "@@ end", substr stops at the line's end and
    // the rest is empty.
    std::string word = line.substr(3, line.find(' ', 3) - 3);
    std::string rest = line.size() > 4 + word.size() ? line.substr(4 + word.size()) : "";
    if (word == "step") {
      name = rest;
      // Without this, a step that lacks a part would inherit the previous step's text.
      encoded.clear();
      part.clear();
    } else if (word == "exit") {
      // Stored at once, so a guest that dies before "@@ end" still leaves the exit code, though
      // not the outputs.
      run.steps[name].exit_code = std::atoi(rest.c_str());
    } else if (word == "out" || word == "err" || word == "check") {
      part = word;
    } else if (word == "end") {
      StepReport& r = run.steps[name];
      r.out = FromBase64(encoded["out"]);
      r.err = FromBase64(encoded["err"]);
      r.check = FromBase64(encoded["check"]);
      // Closes the part, so console text between steps is not appended to it.
      part.clear();
    } else if (word == "guest" && rest.starts_with("done")) {
      run.booted = true;
    }
  }
}

// Waits for QEMU; kills it once the time is up.
int WaitOrKill(pid_t pid, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait is short, and it reaps the child. The -1
      // that follows cannot be confused with an exit status or with 128 plus a signal.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// Empty means the stage can run; otherwise the text is the reason it cannot. The local checks come
// first, so nothing is fetched when QEMU or busybox is unsuitable.
std::string KernelStageMissing() {
  if (OnPath(kQemu).empty()) {
    return std::string("skipped: no ") + kQemu +
           " on PATH (scripts/deps --kernel installs qemu-system-x86)";
  }
  // ldd fails on a static program: the guest has no libraries for busybox.
  if (access("/bin/busybox", X_OK) != 0 ||
      RunScript({"/usr/bin/ldd", "/bin/busybox"}, "/dev/null") == 0) {
    return "skipped: /bin/busybox is not busybox-static's (scripts/deps --kernel installs it)";
  }
  std::string log = KernelDir() + ".log";
  std::filesystem::create_directories(KernelDir());
  int code = RunScript({Script("fetch-kernel"), KernelDir()}, log);
  std::string said = ReadText(log);
  // The script's exit code 77 means skip, and the first line of its output becomes the reason. Any
  // other non-zero code is reported as a failure with the whole log.
  if (code == 77) return said.substr(0, said.find('\n'));
  if (code != 0) return "fetch-kernel failed (" + std::to_string(code) + "): " + said;
  return {};
}

GuestRun Boot(const GuestBoot& boot, const std::string& dir) {
  GuestRun run;
  std::string case_dir = dir + "/case";
  std::filesystem::create_directories(case_dir);
  // The temporary stream closes at the end of this statement, so the script is fully written
  // before make-initramfs reads the directory.
  std::ofstream(case_dir + "/case.sh") << CaseScript(boot);
  for (const auto& [name, bytes] : boot.files) WriteFileBytes(case_dir + "/" + name, bytes);
  std::string initramfs = dir + "/initramfs.cpio";
  int made =
      RunScript({Script("make-initramfs"), LPTBURN_BUILD_DIR, KernelDir(), case_dir, initramfs},
                dir + "/initramfs.log");
  if (made != 0) {
    run.console = "make-initramfs failed: " + ReadText(dir + "/initramfs.log");
    return run;
  }
  std::string console = dir + "/console";
  std::string disk = dir + "/disk";
  // panic=-1 makes a panicking kernel reboot at once, and -no-reboot turns that reboot into QEMU's
  // exit, so a panic ends the wait early instead of using up the timeout.
  std::vector<std::string> argv = {
      kQemu, "-machine", "pc,accel=tcg", "-m", "256", "-nodefaults", "-display", "none",
      "-no-reboot", "-kernel", KernelDir() + "/vmlinuz", "-initrd", initramfs, "-append",
      // Only the kernel's emergencies on the console, which the steps' reports share.
      "console=ttyS0 loglevel=1 panic=-1", "-serial", "file:" + console};
  std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}};
  // Both branches name their backend "lpt", which the isa-parallel device below refers to. With no
  // node the guest still has a port, but what it sends is discarded.
  if (boot.node.empty()) {
    argv.insert(argv.end(), {"-chardev", "null,id=lpt"});
  } else {
    argv.insert(argv.end(), {"-chardev", "parallel,id=lpt,path=" + boot.node});
    env.insert({{"LD_PRELOAD", PPDEV_EMU_PATH},
                {"LPTBURN_EMU_NODE", boot.node},
                {"LPTBURN_EMU_SIM", boot.sim},
                {"LPTBURN_EMU_STATE", boot.state}});
  }
  argv.insert(argv.end(), {"-device", "isa-parallel,chardev=lpt"});
  if (boot.disk) {
    { std::ofstream created(disk); }
    // resize_file needs an existing file, hence the stream opened and closed just before. That
    // also empties an old image, so the guest starts with a disk of zeros.
    std::filesystem::resize_file(disk, kDiskBytes);
    argv.insert(argv.end(), {"-drive", "file=" + disk + ",format=raw,if=none,id=out", "-device",
                             "virtio-blk-pci,drive=out"});
  }
  Launch l{OnPath(kQemu), argv, env};
  int log = open((dir + "/qemu.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  l.out = log;
  l.err = log;
  auto t0 = std::chrono::steady_clock::now();
  int code = WaitOrKill(Start(l), kBootTimeoutS);
  run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  close(log);
  // Read even after a timeout, so the steps finished before a hang are still reported.
  run.console = ReadText(console);
  if (code != 0)
    run.console += "\nqemu: " + std::to_string(code) + ": " + ReadText(dir + "/qemu.log");
  ReadReports(run.console, run);
  size_t at = run.console.find("@@ disk ");
  if (boot.disk && at != std::string::npos) {
    // Skips the 8 characters of "@@ disk " to reach the byte count. For "@@ disk 4096" only the
    // first 4096 bytes of the image are kept, and a count beyond the image's size cannot enlarge
    // it.
    size_t size = std::strtoul(run.console.c_str() + at + 8, nullptr, 10);
    std::vector<uint8_t> bytes = ReadFileBytes(disk);
    bytes.resize(std::min(size, bytes.size()));
    run.disk = std::move(bytes);
  }
  return run;
}
