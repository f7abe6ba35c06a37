// The files a run reads and writes, as the built tools treat them: two that are one file
// (by name, link, hard link or /proc/self/fd path, numbered dumps and chip files of a
// series included) refuse the run before anything is written, on the simulator and on
// the ppdev emulator, read from the files' contents and the port's side.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"
#include "tests/ppdev_emu/emu_state.h"
#include "tests/support/test_support.h"

namespace {

// Starts the built tools with paths that may lead to one file, and compares the whole fixture
// folder before and after, so that a truncated or newly made file shows as well as a changed one.
// SetUp lays out an image, chip contents and links to them, and Run launches a tool as a Case
// describes. Console and PortUntouched then read what the run left in node_, a second folder kept
// apart so that Snapshot sees only the fixture's files. Run empties the console file each time, so
// its text has to be read before the next run. The test parameter chooses between the simulator
// and the emulated port.
constexpr uint32_t kChipBytes = 8192;  // a 2764

// Every name in a folder with what it holds: a link's target, a file's bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  // Sorted by name, so two snapshots compare equal whatever order readdir lists the entries in.
  std::map<std::string, std::string> all;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return all;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + name;
    char target[4096];
    // Comes first because it succeeds only on a symbolic link, while stat and reading the file
    // would follow the link and hide a changed target. It adds no terminating zero, hence the
    // length given to the string.
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n >= 0) {
      all[name] = "-> " + std::string(target, static_cast<size_t>(n));
      continue;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      // Folders are not entered; only their presence is recorded.
      all[name] = "folder";
      continue;
    }
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    all[name] = std::string(bytes.begin(), bytes.end());
  }
  closedir(d);
  return all;
}

// Every field has a default, so a row names only what it needs. Designated initializers must
// follow the order of declaration, so moving a field here means reordering the rows that use it.
struct Case {
  const char* name = "";
  const char* tool = "";
  std::vector<std::string> args{};  // names are in the fixture's folder
  // Name in the fixture's folder. It may hold %N, which stands for the number of the chip in a
  // series: "c%N.bin" gives c3.bin for the third.
  std::string chip_file = "chip.bin";
  // Name in the fixture's folder for LPTBURN_TRACE; empty means that no trace is asked for.
  std::string trace{};
  std::string stdin_file{};   // standard input from this file; else /dev/null
  std::string stdout_file{};  // standard output appended to this file (>>)
  std::string said{};         // the two files the refusal names, "A and B"
  // A chip file is the simulator's: behind the emulator's port the tool knows none.
  bool names_chip_file = false;
};

class RunFilesTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
#ifdef LPTBURN_SANITIZED
    if (OnEmulator()) GTEST_SKIP() << "the preloaded emulator does not mix with the sanitizers";
#endif
    WriteFileBytes(File("fw.bin"), FixtureBytes(kChipBytes));
    std::vector<uint8_t> chip = FixtureBytes(kChipBytes);
    // XOR with a value other than zero changes every byte, so chip and image differ at each
    // address and writing one over the other cannot go unseen.
    for (uint8_t& b : chip) b = static_cast<uint8_t>(b ^ 0x5A);
    WriteFileBytes(File("chip.bin"), chip);
    // Serves as an earlier dump of a batch and, in one row, as the chip file itself.
    WriteFileBytes(File("dump-2.bin"), chip);
    // A relative target is resolved from the link's own folder, so this leads to the fw.bin beside
    // it. The link to chip.bin below holds a full path instead.
    ASSERT_EQ(symlink("fw.bin", File("fw-link").c_str()), 0);
    ASSERT_EQ(link(File("fw.bin").c_str(), File("fw-hard").c_str()), 0);
    ASSERT_EQ(symlink(File("chip.bin").c_str(), File("chip-link").c_str()), 0);
    // Has to exist for paths such as sub/../t.log to resolve; they name a file of the fixture by a
    // different spelling.
    ASSERT_EQ(mkdir(File("sub").c_str(), 0755), 0);
    WriteFileBytes(node_.File("parport0"), {});
  }
  bool OnEmulator() const { return GetParam(); }
  std::string File(const std::string& name) const { return dir_.File(name); }

  // Runs the tool with its console and standard output in files outside the fixture.
  int Run(const Case& c) {
    Launch launch;
    launch.path = ToolPath(c.tool);
    launch.argv = {c.tool};
    for (const std::string& arg : c.args) launch.argv.push_back(arg);
    std::string sim = "2764:" + File(c.chip_file);
    launch.env = OnEmulator() ? PpdevEmuEnv(node_.File("parport0"), sim, State())
                              : SimEnv(sim, c.trace.empty() ? "" : File(c.trace));
    // On the simulator SimEnv has already been given the trace; the emulator's environment gets it
    // here.
    if (OnEmulator() && !c.trace.empty()) launch.env["LPTBURN_TRACE"] = File(c.trace);
    launch.env["LPTBURN_CLOCK"] = OnEmulator() ? "real" : "virtual";
    int in = c.stdin_file.empty() ? -1 : open(File(c.stdin_file).c_str(), O_RDONLY | O_CLOEXEC);
    // A file for standard output is opened to append, with neither O_TRUNC nor O_CREAT: emptying
    // or creating it here would change the folder before the tool starts, and the comparison would
    // blame the tool. The file must therefore exist already.
    int out = c.stdout_file.empty()
                  ? open(node_.File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                  : open(File(c.stdout_file).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    int err = open(node_.File("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in >= 0) launch.in = in;
    launch.out = out;
    launch.err = err;
    // Waits for the tool to end, so the files it wrote are complete when the test reads them.
    int code = WaitExitCode(Start(launch));
    if (in >= 0) close(in);
    close(out);
    close(err);
    return code;
  }
  std::string Console() const {
    std::vector<uint8_t> bytes = ReadFileBytes(node_.File("err"));
    return {bytes.begin(), bytes.end()};
  }
  std::string State() const { return node_.File("state"); }
  // The port's side: the emulator's node was never claimed nor written.
  bool PortUntouched() const {
    int fd = open(State().c_str(), O_RDONLY | O_CLOEXEC);
    // No state file means that the emulator never came into use, as in every simulator run.
    if (fd < 0) return true;
    struct stat st {};
    // Reading a mapping beyond the end of its file raises SIGBUS, so a file too short to hold the
    // state is not mapped; it counts as untouched.
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(emu::LiveState))) {
      close(fd);
      return true;
    }
    void* p = mmap(nullptr, sizeof(emu::LiveState), PROT_READ, MAP_SHARED, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    // Counts as touched, so that a state which cannot be read fails the test instead of passing
    // it.
    if (p == MAP_FAILED) return false;
    const auto* live = static_cast<const emu::LiveState*>(p);
    bool untouched = live->claimed.load() == 0 && live->log_count.load() == 0;
    munmap(p, sizeof(emu::LiveState));
    return untouched;
  }

  TempDir dir_;
  TempDir node_;  // the emulator's node and state, the console's files: outside the fixture
};

TEST_P(RunFilesTest, TwoNamesForOneFileAreRefusedWithEveryFileUnchanged) {
  auto f = [&](const std::string& name) { return File(name); };
  const std::string sim_chip = " of LPTBURN_LPT1";
  // Each row gives two names for one file, and `said` repeats them as they were typed, sub/../
  // included. Numbered names are worked out ahead: --repeat=3 with dump.bin covers dump.bin,
  // dump-2.bin and dump-3.bin, so a log called dump-3.bin is refused before the first chip.
  // Without a count the numbers checked reach at least 999.
  const Case cases[] = {
      {.name = "log is the image",
       .tool = "chipput",
       .args = {"--log=" + f("fw.bin"), f("fw.bin"), "2764"},
       .said = "the image " + f("fw.bin") + " and --log=" + f("fw.bin")},
      {.name = "log is a link to the image",
       .tool = "chipput",
       .args = {"--log=" + f("fw-link"), f("fw.bin"), "2764"},
       .said = "the image " + f("fw.bin") + " and --log=" + f("fw-link")},
      {.name = "log is a hard link to the image",
       .tool = "chipput",
       .args = {"--log=" + f("fw-hard"), f("fw.bin"), "2764"},
       .said = "the image " + f("fw.bin") + " and --log=" + f("fw-hard")},
      {.name = "log is the image by /proc/self/fd",
       .tool = "chipput",
       .args = {"--log=/proc/self/fd/0", f("fw.bin"), "2764"},
       .stdin_file = "fw.bin",
       .said = "the image " + f("fw.bin") + " and --log=/proc/self/fd/0"},
      {.name = "log is the image read from standard input",
       .tool = "chipput",
       .args = {"--log=" + f("fw-link"), "-", "2764"},
       .stdin_file = "fw.bin",
       .said = "the image on standard input and --log=" + f("fw-link")},
      {.name = "log is the chip file",
       .tool = "chipput",
       .args = {"--log=" + f("chip-link"), f("fw.bin"), "2764"},
       .said = "--log=" + f("chip-link") + " and the chip file " + f("chip.bin") + sim_chip,
       .names_chip_file = true},
      {.name = "the image is the chip file by a link",
       .tool = "chipput",
       .args = {f("chip-link"), "2764"},
       .said = "the image " + f("chip-link") + " and the chip file " + f("chip.bin") + sim_chip,
       .names_chip_file = true},
      {.name = "log is the trace, both yet to be made",
       .tool = "chipput",
       .args = {"--log=" + f("sub/../t.log"), f("fw.bin"), "2764"},
       .trace = "t.log",
       .said = "--log=" + f("sub/../t.log") + " and LPTBURN_TRACE=" + f("t.log")},
      {.name = "trace is the image by a hard link",
       .tool = "chipput",
       .args = {f("fw.bin"), "2764"},
       .trace = "fw-hard",
       .said = "the image " + f("fw.bin") + " and LPTBURN_TRACE=" + f("fw-hard")},
      {.name = "dump is the trace",
       .tool = "chipget",
       .args = {f("sub/../out.bin"), "2764"},
       .trace = "out.bin",
       .said = "the dump " + f("sub/../out.bin") + " and LPTBURN_TRACE=" + f("out.bin")},
      {.name = "dump on standard output is the chip file",
       .tool = "chipget",
       .args = {"-", "2764"},
       .stdout_file = "chip.bin",
       .said = "the dump on standard output and the chip file " + f("chip.bin") + sim_chip,
       .names_chip_file = true},
      {.name = "a later dump of a batch is the log",
       .tool = "chipget",
       .args = {"--repeat=3", "--log=" + f("dump-3.bin"), f("dump.bin"), "2764"},
       .said = "the dump " + f("dump-3.bin") + " and --log=" + f("dump-3.bin")},
      {.name = "a later dump of a batch with no count is the log",
       .tool = "chipget",
       .args = {"--repeat", "--log=" + f("dump-999.bin"), f("dump.bin"), "2764"},
       .said = "the dump " + f("dump-999.bin") + " and --log=" + f("dump-999.bin")},
      {.name = "a later dump of a batch is the chip file",
       .tool = "chipget",
       .args = {"--repeat=2", f("dump.bin"), "2764"},
       .chip_file = "dump-2.bin",
       .said = "the dump " + f("dump-2.bin") + " and the chip file " + f("dump-2.bin") + sim_chip,
       .names_chip_file = true},
      {.name = "a later chip file of a series is the log",
       .tool = "chipget",
       .args = {"--repeat=3", "--log=" + f("c3.bin"), f("out.bin"), "2764"},
       .chip_file = "c%N.bin",
       .said = "--log=" + f("c3.bin") + " and the chip file " + f("c3.bin") + sim_chip,
       .names_chip_file = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (OnEmulator() && c.names_chip_file) continue;
    // Taken anew for each case, as all of them use the same folder.
    std::map<std::string, std::string> before = Snapshot(dir_.path());
    int code = Run(c);
    EXPECT_EQ(code, 78);
    // The whole console text is compared, so the refusal must be the only output, with no banner
    // or prompt before it.
    EXPECT_EQ(Console(), std::string(c.tool) + ": " + c.said +
                             " are one file; name another file for one of them\n");
    // Also catches files that should not have been made, such as t.log in the row where neither
    // log nor trace exists yet.
    EXPECT_EQ(Snapshot(dir_.path()), before);
    EXPECT_TRUE(PortUntouched());
  }
}

// Names a batch does not reach, and a hard link between two of its own numbered dumps
// (each replaced whole by its own save), are no conflict: the run goes on.
TEST_P(RunFilesTest, NamesTheBatchNeverWritesTogetherAreNoConflict) {
  // Replaces no file: dump-3.bin does not exist yet and becomes a second name for dump-2.bin's
  // inode.
  ASSERT_EQ(link(File("dump-2.bin").c_str(), File("dump-3.bin").c_str()), 0);
  // Three newlines on standard input, one for each chip of --repeat=3.
  WriteFileBytes(File("keys"), {'\n', '\n', '\n'});
  // The batch ends at dump-3.bin, so a log called dump-4.bin lies just one number beyond it and
  // must be accepted.
  Case c{.tool = "chipget",
         .args = {"--repeat=3", "--log=" + File("dump-4.bin"), File("dump.bin"), "2764"},
         .stdin_file = "keys"};
  EXPECT_EQ(Run(c), 0) << Console();
  EXPECT_EQ(Console().find("one file"), std::string::npos) << Console();
  // The first and the last dump of the batch must both hold the chip's bytes, so all three rounds
  // were run.
  EXPECT_EQ(ReadFileBytes(File("dump.bin")), ReadFileBytes(File("chip.bin")));
  EXPECT_EQ(ReadFileBytes(File("dump-3.bin")), ReadFileBytes(File("chip.bin")));
  // The log was really written under the name next to the batch.
  EXPECT_NE(ReadFileBytes(File("dump-4.bin")).size(), 0u);
}

// Bool supplies false and true, the simulator and the emulator. The function turns them into
// readable test names, which may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Ports, RunFilesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& port) {
                           return port.param ? std::string("PpdevEmulator")
                                             : std::string("Simulator");
                         });

}  // namespace
