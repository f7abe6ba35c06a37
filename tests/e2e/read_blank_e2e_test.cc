// chipget and chipchk run end to end on the simulator.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "tests/e2e/e2e_util.h"
#include "tests/support/test_names.h"
#include "tests/support/test_support.h"

namespace {

// Runs the built chipget and chipchk against a simulated EPROM and compares the exit code, the
// console text, the files left behind and the commands latched on the port. The fixture owns a
// temporary folder that holds the chip's contents, the trace and the dumps. A test first prepares
// the chip file, or leaves it out for a blank chip, then builds a ToolRun with Run, hands it to
// RunTool, and only afterwards reads the dump and the trace. One group of tests repeats for each
// chip type, another for each row of a table of awkward save targets.
class ReadToolsTest : public ::testing::Test {
 protected:
  // Only builds the run and does not start it, so a test can still change the environment, the
  // user or the file size limit before RunTool. `type` sets the chip the simulator plays, while
  // the type the tool is told stands in `args`; the callers here keep the two the same.
  ToolRun Run(const std::string& tool, std::vector<std::string> args, const std::string& type,
              const std::string& options = "") {
    ToolRun run{tool, std::move(args), {}, std::nullopt};
    run.env = SimEnv(Sim(type, chip(), options), trace());
    return run;
  }
  std::string chip() const { return dir_.File("chip.bin"); }
  std::string trace() const { return dir_.File("trace"); }
  // Console text from the start to the prompt. These lines end in CR LF, while the summary line
  // the tests append after them ends in LF alone.
  std::string Head(const std::string& tool, const std::string& type) {
    return "\r\n" + BannerOf(tool) + "na LPT1\r\nVstavi EPROM " + type +
           " v podno\xA7je in pritisni [space]\r\n";
  }
  TempDir dir_;
};

class ReadToolsTypeTest : public ReadToolsTest, public ::testing::WithParamInterface<TestChip> {};

TEST_P(ReadToolsTypeTest, ChipgetReadsEachTypeIntoAnEqualFile) {
  const TestChip& c = GetParam();
  std::remove(trace().c_str());
  std::vector<uint8_t> contents = FixtureBytes(c.size);
  WriteFileBytes(chip(), contents);
  std::string out = dir_.File(std::string("dump-") + c.type + ".bin");
  ToolResult r = RunTool(Run("chipget", {out, c.type}, c.type));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFileBytes(out), contents);
  // Two passes are expected, reading and verifying, each running from address 0 to the last one,
  // 8191 for a 2764. The literal is split after \x9F because the next letter, a, is a hex digit
  // and would be taken into the escape.
  EXPECT_EQ(r.err, Head("chipget", c.type) + "Branje...\r\n" + AddressFields(0, c.size - 1) +
                       "Verifikacija...\r\n" + AddressFields(0, c.size - 1) +
                       "Branje uspe\xE7no kon\x9F"
                       "ano.\r\nVzami EPROM iz programatorja.\r\nchipget: " +
                       ChipSumText(contents) + "\n");
  std::vector<unsigned> commands = LatchedCommands(ReadTrace(trace()), 0x378);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x0Cu), 0);
  // Two for each byte, one per pass, and one more besides: 16385 for a chip of 8192 bytes. A
  // change in how often the chip is read shows here even when the dump is right.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x1Du), 2 * c.size + 1);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x06u), 0);  // voltage never on
  // Made a std::string so that the text is compared and not the pointers.
  if (std::string(c.type) != "27256") {
    // Line 2 is the program pin of these chips: it never goes low.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x04u), 0);
  }
  // Ends with the chip deselected, outputs off and the counter held.
  ASSERT_GE(commands.size(), 3u);
  // The size check above keeps end() - 3 inside the vector. The order of the three counts as well
  // as their values.
  EXPECT_EQ(std::vector<unsigned>(commands.end() - 3, commands.end()),
            (std::vector<unsigned>{0x0B, 0x09, 0x0F}));
}

// No chip file is written beforehand, so the simulated chip is blank and the dump must be 8192
// bytes of 0xFF.
TEST_F(ReadToolsTest, ChipgetOfAnErasedChipGivesOnly0xFF) {
  std::string out = dir_.File("erased.bin");
  ToolResult r = RunTool(Run("chipget", {out, "2764"}, "2764"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(ReadFileBytes(out), std::vector<uint8_t>(8192, 0xFF));
}

TEST_F(ReadToolsTest, ChipgetReplacesALongerFileKeepingItsPermissions) {
  std::vector<uint8_t> contents = FixtureBytes(16384);
  WriteFileBytes(chip(), contents);
  std::string out = dir_.File("old.bin");
  // Longer than the 16384 bytes of the dump, so an overwrite without truncation would leave old
  // bytes at the end and fail the comparison.
  WriteFileBytes(out, std::vector<uint8_t>(40000, 0x3C));
  chmod(out.c_str(), 0600);
  ToolResult r = RunTool(Run("chipget", {out, "27128"}, "27128"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(ReadFileBytes(out), contents);
  struct stat st;
  stat(out.c_str(), &st);
  // The mask drops the file type bits of st_mode and keeps the permissions with the setuid, setgid
  // and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ReadToolsTest, UnstableByteFailsTheVerifyAndTheFileHoldsTheFirstReading) {
  std::vector<uint8_t> contents = FixtureBytes(32768);
  WriteFileBytes(chip(), contents);
  std::string out = dir_.File("dump.bin");
  ToolResult r = RunTool(Run("chipget", {out, "27256"}, "27256", "weak=0x1234"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(ReadFileBytes(out), contents);
  // Both readings and where they differ; the chip holds 0xCE there, read with bit 0
  // inverted the second time.
  std::string tail = AddressFields(0x1234, 0x1234) +
                     "\r\nNapaka med branjem\a\r\nchipget: verify: 0x1234 read 0xCE first, then "
                     "0xCF; the chip does not read the same twice there (the file holds the "
                     "first reading)\nchipget: unstable: 1 byte reads differently from one "
                     "reading to the next (0x1234): a weak or half-erased cell, or a loose "
                     "contact\n";
  // The expected text above spells out 0xCE, so this fails plainly if the fixture bytes ever
  // change. Inverting bit 0 of 0xCE gives the 0xCF of the second reading.
  ASSERT_EQ(contents[0x1234], 0xCE);
  // Without this, a shorter console text would make the unsigned subtraction below wrap round and
  // substr throw.
  ASSERT_GE(r.err.size(), tail.size());
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
  // The verify pass stops at the unstable address: its address fields end at 0x1234 and not at the
  // chip's last byte.
  EXPECT_NE(r.err.find("Verifikacija...\r\n" + AddressFields(0, 0x1234) + "\r\nNapaka"),
            std::string::npos);
  EXPECT_EQ(r.err.find("Vzami"), std::string::npos);
}

// Found out before the prompt, so nobody inserts a chip and waits for a read that is lost.
TEST_F(ReadToolsTest, SaveIntoAMissingDirectoryFailsBeforeTheChipIsRead) {
  WriteFileBytes(chip(), FixtureBytes(8192));
  std::string name = dir_.File("nodir/dump.bin");
  ToolResult r = RunTool(Run("chipget", {name, "2764"}, "2764"));
  EXPECT_EQ(r.exit_code, 3);
  // The first 21 characters reach up to and including "at "; what follows is left out of the
  // comparison. The number in the message is also the exit code.
  EXPECT_EQ(r.out.substr(0, 21), "Runtime error 003 at ");
  EXPECT_EQ(r.err, "\r\n" + BannerOf("chipget") + "na LPT1\r\nchipget: " + name +
                       ": cannot be created or replaced (No such file or directory); a folder "
                       "on the path does not exist; create it or name another\n");
  // The port must show no line command at all, which proves that the refusal came before any
  // access to the chip.
  EXPECT_FALSE(AnyLineCommand(ReadTrace(trace()), 0x378));
  // The tool must not make the missing folder itself either.
  EXPECT_NE(access(dir_.File("nodir").c_str(), F_OK), 0);
}

TEST_F(ReadToolsTest, SaveThatFailsHalfWayLeavesTheOldFileUnchanged) {
  WriteFileBytes(chip(), FixtureBytes(32768));
  std::string out = dir_.File("dump.bin");
  std::vector<uint8_t> old(1000, 0x4D);
  WriteFileBytes(out, old);
  ToolRun run = Run("chipget", {out, "27256"}, "27256");
  // The limit lies between the old file's 1000 bytes and the dump's 32768, so the save starts and
  // then fails part of the way through.
  run.file_size_limit = 10000;
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.out.substr(0, 21), "Runtime error 101 at ");
  EXPECT_EQ(ReadFileBytes(out), old);
  // Each comparison adds 0 or 1, so this counts every entry except the chip file and the trace.
  // The 1 expected is dump.bin itself.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_.path()))
    entries += e.path() != chip() && e.path() != trace();
  EXPECT_EQ(entries, 1);  // no temporary file left behind
}

TEST_F(ReadToolsTest, SaveToAReadOnlyTargetOrADirectoryIsError5) {
  WriteFileBytes(chip(), FixtureBytes(8192));
  std::string ro = dir_.File("ro.bin");
  WriteFileBytes(ro, {0x42});
  // For root, mode 0444 by itself stops no write. Error 5 and the unchanged byte are expected
  // whoever runs the test.
  chmod(ro.c_str(), 0444);
  mkdir(dir_.File("adir").c_str(), 0755);
  for (const std::string& target : {ro, dir_.File("adir")}) {
    ToolResult r = RunTool(Run("chipget", {target, "2764"}, "2764"));
    EXPECT_EQ(r.exit_code, 5) << target;
  }
  EXPECT_EQ(ReadFileBytes(ro), std::vector<uint8_t>{0x42});
}

// Where the dump goes: whatever the target, its contents end up whole under every name it
// has, with the owner, group and mode it had, or the tool says why not.
struct SaveCase : NamedRow {
  // Prepares the target in `dir` (mode 0777) and returns the name to give chipget.
  std::string (*setup)(const std::string& dir);
  bool as_nobody;  // run as uid 65534, when the tests run as root
  // Expected exit code. Above 1 the test also expects "Runtime error 00" followed by this number,
  // 17 characters in all, so such a code must have a single digit.
  int code;
  // Checks what is left; `dump` is the chip's contents.
  void (*check)(const std::string& dir, const std::vector<uint8_t>& dump);
};

constexpr int kNobody = 65534;

// Its 100 bytes differ from the 8192 of the dump in length as well as in content, so a target left
// as it was cannot pass for a saved one.
std::vector<uint8_t> Old() { return std::vector<uint8_t>(100, 0x6E); }

// The lambdas capture nothing, as they must to become plain function pointers. A row's setup and
// check therefore share only `dir` and have to build the same paths from it.
const SaveCase kSaveCases[] = {
    {"another user's dump",
     [](const std::string& dir) {
       std::string t = dir + "/theirs.bin";
       WriteFileBytes(t, Old());
       chown(t.c_str(), kNobody, kNobody);
       chmod(t.c_str(), 0640);
       return t;
     },
     false, 0,
     [](const std::string& dir, const std::vector<uint8_t>& dump) {
       struct stat st;
       ASSERT_EQ(stat((dir + "/theirs.bin").c_str(), &st), 0);
       EXPECT_EQ(ReadFileBytes(dir + "/theirs.bin"), dump);
       // Without root the chown in the setup fails and the file stays with the user running the
       // test, so owner and group are compared only as root. The mode is checked either way.
       if (geteuid() == 0) {
         EXPECT_EQ(st.st_uid, static_cast<uid_t>(kNobody));
         EXPECT_EQ(st.st_gid, static_cast<gid_t>(kNobody));
       }
       EXPECT_EQ(st.st_mode & 07777, 0640u);
     }},
    {"second hard link",
     [](const std::string& dir) {
       WriteFileBytes(dir + "/a.bin", Old());
       // Both names share one inode. A dump renamed over a.bin would leave the old bytes under
       // b.bin, which is why the check reads both.
       link((dir + "/a.bin").c_str(), (dir + "/b.bin").c_str());
       return dir + "/a.bin";
     },
     false, 0,
     [](const std::string& dir, const std::vector<uint8_t>& dump) {
       EXPECT_EQ(ReadFileBytes(dir + "/a.bin"), dump);
       EXPECT_EQ(ReadFileBytes(dir + "/b.bin"), dump);
     }},
    {"directory takes no new file",
     [](const std::string& dir) {
       // With mode 0755 only the folder's owner may add files to it. User nobody owns mine.bin and
       // can write into it, but cannot make a new file beside it to rename over it.
       mkdir((dir + "/locked").c_str(), 0755);
       WriteFileBytes(dir + "/locked/mine.bin", Old());
       chown((dir + "/locked/mine.bin").c_str(), kNobody, kNobody);
       return dir + "/locked/mine.bin";
     },
     true, 0,
     [](const std::string& dir, const std::vector<uint8_t>& dump) {
       EXPECT_EQ(ReadFileBytes(dir + "/locked/mine.bin"), dump);
     }},
    {"name of 250 characters",
     [](const std::string& dir) { return dir + "/" + std::string(246, 'n') + ".bin"; }, false, 0,
     [](const std::string& dir, const std::vector<uint8_t>& dump) {
       // 246 letters and ".bin" make 250 characters, five short of the usual Linux limit of 255,
       // so a temporary name that adds more than five to the target's would not fit.
       EXPECT_EQ(ReadFileBytes(dir + "/" + std::string(246, 'n') + ".bin"), dump);
     }},
    {"link loop",
     [](const std::string& dir) {
       // symlink does not need its target to exist, so the first link can point to the second
       // before that is made.
       symlink((dir + "/loop2").c_str(), (dir + "/loop1").c_str());
       symlink((dir + "/loop1").c_str(), (dir + "/loop2").c_str());
       return dir + "/loop1";
     },
     false, 3,
     [](const std::string& dir, const std::vector<uint8_t>&) {
       // readlink adds no terminating zero; the zeroed buffer, read into up to one byte short,
       // supplies it.
       char target[256] = {};
       ASSERT_GT(readlink((dir + "/loop1").c_str(), target, sizeof target - 1), 0);
       EXPECT_EQ(std::string(target), dir + "/loop2");
     }},
};

class SaveTargetTest : public ReadToolsTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveTargetTest, DumpLandsWholeOrTheToolSaysWhy) {
  const SaveCase& c = GetParam();
  if (c.as_nobody && geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Lets nobody make files in the folder, which TempDir creates for the user running the test. The
  // chip file is opened up below for the same reason.
  chmod(dir_.path().c_str(), 0777);
  std::vector<uint8_t> contents = FixtureBytes(8192);
  WriteFileBytes(chip(), contents);
  chmod(chip().c_str(), 0666);
  // Must come before Run, since it both creates the target and returns the name that goes on the
  // command line.
  std::string target = c.setup(dir_.path());
  ToolRun run = Run("chipget", {target, "2764"}, "2764");
  run.env.erase("LPTBURN_TRACE");
  if (c.as_nobody) run.run_as_uid = kNobody;
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, c.code) << r.err.substr(0, 200) << r.out;
  if (c.code > 1) {
    EXPECT_EQ(r.out.substr(0, 17), "Runtime error 00" + std::to_string(c.code));
  }
  // A failed ASSERT inside the check leaves only that function; the steps below still run.
  c.check(dir_.path(), contents);
  // No temporary file is left behind.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    // directory_iterator leaves out "." and "..", so a name with a leading dot can only be a file
    // left over.
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
  }
  if (c.as_nobody) {
    // The locked directory took no file of the tool's.
    chmod((dir_.path() + "/locked").c_str(), 0755);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, SaveTargetTest, ::testing::ValuesIn(kSaveCases), RowName());

TEST_P(ReadToolsTypeTest, ChipchkFindsEachBlankType) {
  const TestChip& c = GetParam();
  // With no chip file the simulated chip is blank, so the sum expected below is that of c.size
  // bytes of 0xFF.
  std::remove(chip().c_str());
  ToolResult r = RunTool(Run("chipchk", {c.type}, c.type));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, Head("chipchk", c.type) + "Testiranje...\r\n" + AddressFields(0, c.size - 1) +
                       "Eprom je prazen\r\nVzami EPROM iz programatorja.\r\nchipchk: " +
                       ChipSumText(std::vector<uint8_t>(c.size, 0xFF)) + "\n");
}

// The cases are the first and the last address of a 27256, each with a single bit cleared: bit 0
// in 0xFE, bit 7 in 0x7F. An address range one too short at either end would miss one of them.
TEST_F(ReadToolsTest, ChipchkStopsAtTheFirstByteThatIsNotBlank) {
  struct Case {
    uint32_t address;
    uint8_t value;
    const char* line;  // the English line after the message: the chip read whole
  } cases[] = {{0, 0xFE,
                "0s at 1 byte (0x0000): not erased; erase the chip under UV light; "
                "the first at 0x0000 reads 0xFE"},
               {32767, 0x7F,
                "0s at 1 byte (0x7FFF): not erased; erase the chip under UV "
                "light; the first at 0x7FFF reads 0x7F"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // Both cases share the fixture's folder, so the first one's trace must not be there to be read
    // as the second's.
    std::remove(trace().c_str());
    std::vector<uint8_t> contents(32768, 0xFF);
    contents[c.address] = c.value;
    WriteFileBytes(chip(), contents);
    ToolResult r = RunTool(Run("chipchk", {"27256"}, "27256"));
    EXPECT_EQ(r.exit_code, 1);
    // The address fields stop at the first byte that is not blank, but the count of such bytes and
    // the closing sum cover all 32768.
    EXPECT_EQ(r.err, Head("chipchk", "27256") + "Testiranje...\r\n" + AddressFields(0, c.address) +
                         "\r\nEprom ni prazen!\a\r\nchipchk: not blank: " + c.line +
                         "\nchipchk: " + ChipSumText(contents) + "\n");
    std::vector<unsigned> commands = LatchedCommands(ReadTrace(trace()), 0x378);
    ASSERT_GE(commands.size(), 3u);
    // Stopping early must leave the port in the same final state as a complete read.
    EXPECT_EQ(std::vector<unsigned>(commands.end() - 3, commands.end()),
              (std::vector<unsigned>{0x0B, 0x09, 0x0F}));
  }
}

INSTANTIATE_TEST_SUITE_P(Types, ReadToolsTypeTest, ::testing::ValuesIn(kTestChips), ChipRowName());

}  // namespace
