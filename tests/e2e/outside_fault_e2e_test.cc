// Faults from outside the tool, run end to end on the simulator: a trace that leads where
// it must not or cannot be had, an image too large to size, and a chip file changed by
// another process during the run. Each has one clear line and
// its exit code, and nothing the user had is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/e2e/e2e_util.h"
#include "tests/support/test_names.h"
#include "tests/support/test_support.h"

namespace {

class OutsideFaultTest : public ::testing::Test {
 protected:
  ToolRun Put(const std::string& image, const std::string& trace_path) {
    ToolRun run{"chipput", {image, "27256"}, {}, std::nullopt};
    run.env = SimEnv(Sim("27256", chip()), trace_path);
    return run;
  }
  std::string chip() const { return dir_.File("chip.bin"); }
  std::string trace() const { return dir_.File("trace"); }
  std::string Image(size_t size = 64) {
    WriteFileBytes(dir_.File("image.bin"), FixtureBytes(size));
    return dir_.File("image.bin");
  }
  bool Exists(const std::string& path) const {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }
  TempDir dir_;
};

TEST_F(OutsideFaultTest, TraceLinkLeadingToTheChipFileToBeIsRefused) {
  // Opening it would make a chip file of 0 bytes that every later run refuses.
  mkdir(dir_.File("links").c_str(), 0755);
  struct Case {
    const char* name;
    std::string link;
    std::vector<std::pair<std::string, std::string>> links;  // (link, target)
  } cases[] = {
      {"direct", dir_.File("t"), {{dir_.File("t"), chip()}}},
      {"relative_chain",
       dir_.File("links/t1"),
       {{dir_.File("links/t1"), "t2"}, {dir_.File("links/t2"), "../chip.bin"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [link, target] : c.links) ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ToolResult r = RunTool(Put(Image(), c.link));
    EXPECT_EQ(r.exit_code, 78);
    EXPECT_NE(r.err.find("chipput: LPTBURN_TRACE=" + c.link + " and the chip file " + chip() +
                         " of LPTBURN_LPT1 are one file; name another file for one of them\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(Exists(chip()));
    for (const auto& [link, target] : c.links) unlink(link.c_str());
  }
}

TEST_F(OutsideFaultTest, TraceFifoWithNoReaderIsRefusedAtOnce) {
  std::string fifo = dir_.File("trace.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ToolRun run = Put(Image(), fifo);
  run.timeout_ms = 10000;  // an open that waits for a reader would hang here
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 78);
  EXPECT_EQ(r.err, "chipput: LPTBURN_TRACE: " + fifo +
                       ": no process reads this FIFO; start its reader first\n");
  EXPECT_FALSE(Exists(chip()));
}

TEST_F(OutsideFaultTest, ImageTooLargeToSizeIsTooLargeForTheChip) {
  // Sparse: 5 GiB that take no room, and must never be read.
  std::string image = dir_.File("huge.bin");
  int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 5LL << 30), 0);
  close(fd);
  ToolResult r = RunTool(Put(image, trace()));
  EXPECT_EQ(r.exit_code, 65);
  EXPECT_NE(r.err.find("Datoteka " + image + " je prevelika za EPROM 27256!\a"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(AnyLineCommand(ReadTrace(trace()), 0x378));
}

// Another process changes the chip file while the tool waits at its prompt; the run that
// follows must not end in success.
struct ChangeCase : NamedRow {
  const char* tool;
  void (*change)(const std::string& chip, const std::string& dir);
  const char* line;
};

class ChipFileChangeTest : public OutsideFaultTest,
                           public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChipFileChangeTest, RunEndsInFailureNotSuccess) {
  const ChangeCase& c = GetParam();
  WriteFileBytes(chip(), std::vector<uint8_t>(32768, 0xFF));
  std::vector<std::string> args = {Image()};
  if (std::string(c.tool) == "chipget") args = {dir_.File("dump.bin")};
  if (std::string(c.tool) == "chipchk") args.clear();
  args.push_back("27256");
  int key[2];
  ASSERT_EQ(pipe(key), 0);
  int console = open(dir_.File("console").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Launch launch;
  launch.path = ToolPath(c.tool);
  launch.argv = {c.tool};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.env = SimEnv(Sim("27256", chip()));
  launch.in = key[0];
  launch.err = console;
  pid_t pid = Start(launch);
  close(key[0]);
  close(console);
  auto shown = [&] {
    std::vector<uint8_t> text = ReadFileBytes(dir_.File("console"));
    return std::string(text.begin(), text.end());
  };
  for (int i = 0; i < 5000 && shown().find("Vstavi EPROM") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(shown().find("Vstavi EPROM"), std::string::npos);
  c.change(chip(), dir_.path());
  ASSERT_EQ(write(key[1], " ", 1), 1);
  close(key[1]);
  EXPECT_EQ(WaitExitCode(pid), 1);
  std::string text = shown();
  EXPECT_NE(text.find(std::string(c.tool) + ": chip file " + chip() + ": " + c.line + "\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Vzami EPROM"), std::string::npos) << text;
}

void RenameOver(const std::string& chip, const std::string& dir) {
  WriteFileBytes(dir + "/other.bin", std::vector<uint8_t>(32768, 0xFF));
  rename((dir + "/other.bin").c_str(), chip.c_str());
}
void Remove(const std::string& chip, const std::string&) { unlink(chip.c_str()); }
void CutShort(const std::string& chip, const std::string&) { truncate(chip.c_str(), 100); }

constexpr char kReplaced[] =
    "another process replaced or removed it during the run; the chip it held is lost";

INSTANTIATE_TEST_SUITE_P(
    Changes, ChipFileChangeTest,
    ::testing::Values(
        ChangeCase{"renamed_over", "chipput", RenameOver, kReplaced},
        ChangeCase{"removed", "chipput", Remove, kReplaced},
        ChangeCase{"cut_short", "chipput", CutShort,
                   "another process cut it to 100 bytes during the run; the chip holds 32768"},
        ChangeCase{"read_tool_renamed_over", "chipchk", RenameOver, kReplaced}),
    RowName());

}  // namespace
