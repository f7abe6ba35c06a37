// chipget and chipchk run end to end on the simulator.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "tests/e2e/e2e_util.h"
#include "tests/support/test_support.h"

namespace {

class ReadToolsTest : public ::testing::Test {
 protected:
  ToolRun Run(const std::string& tool, std::vector<std::string> args, const std::string& type,
              const std::string& options = "") {
    ToolRun run{tool, std::move(args), {}, std::nullopt};
    run.env = {
        {"LPTBURN_LPT1", "sim:" + type + ":" + chip() + (options.empty() ? "" : ":" + options)},
        {"LPTBURN_LPT2", "none"},
        {"LPTBURN_TRACE", trace()}};
    return run;
  }
  std::string chip() const { return dir_.File("chip.bin"); }
  std::string trace() const { return dir_.File("trace"); }
  std::string Head(const std::string& tool, const std::string& type) {
    return "\r\nlptburn 1.1 " + tool + " na LPT1\r\nVstavi EPROM " + type +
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
  EXPECT_EQ(r.err, Head("chipget", c.type) + "Branje...\r\n" + AddressFields(0, c.size - 1) +
                       "Verifikacija...\r\n" + AddressFields(0, c.size - 1) +
                       "Branje uspe\xE7no kon\x9F"
                       "ano.\r\nVzami EPROM iz programatorja.\r\n");
  std::vector<unsigned> commands = LatchedCommands(ReadTrace(trace()), 0x378);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x0Cu), 0);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x1Du), 2 * c.size + 1);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x06u), 0);  // voltage never on
  if (std::string(c.type) != "27256") {
    // Line 2 is the program pin of these chips: it never goes low.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x04u), 0);
  }
  // Ends with the chip deselected, outputs off and the counter held.
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(std::vector<unsigned>(commands.end() - 3, commands.end()),
            (std::vector<unsigned>{0x0B, 0x09, 0x0F}));
}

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
  WriteFileBytes(out, std::vector<uint8_t>(40000, 0x3C));
  chmod(out.c_str(), 0600);
  ToolResult r = RunTool(Run("chipget", {out, "27128"}, "27128"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(ReadFileBytes(out), contents);
  struct stat st;
  stat(out.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ReadToolsTest, UnstableByteFailsTheVerifyAndTheFileHoldsTheFirstReading) {
  std::vector<uint8_t> contents = FixtureBytes(32768);
  WriteFileBytes(chip(), contents);
  std::string out = dir_.File("dump.bin");
  ToolResult r = RunTool(Run("chipget", {out, "27256"}, "27256", "weak=0x1234"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(ReadFileBytes(out), contents);
  std::string tail = AddressFields(0x1234, 0x1234) + "\r\nNapaka med branjem\a\r\n";
  ASSERT_GE(r.err.size(), tail.size());
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
  EXPECT_NE(r.err.find("Verifikacija...\r\n" + AddressFields(0, 0x1234) + "\r\nNapaka"),
            std::string::npos);
  EXPECT_EQ(r.err.find("Vzami"), std::string::npos);
}

TEST_F(ReadToolsTest, SaveIntoAMissingDirectoryFailsAfterTheWholeRead) {
  WriteFileBytes(chip(), FixtureBytes(8192));
  ToolResult r = RunTool(Run("chipget", {dir_.File("nodir/dump.bin"), "2764"}, "2764"));
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out.substr(0, 21), "Runtime error 003 at ");
  EXPECT_EQ(r.err, Head("chipget", "2764") + "Branje...\r\n" + AddressFields(0, 8191));
  EXPECT_NE(access(dir_.File("nodir").c_str(), F_OK), 0);
}

TEST_F(ReadToolsTest, SaveThatFailsHalfWayLeavesTheOldFileUnchanged) {
  WriteFileBytes(chip(), FixtureBytes(32768));
  std::string out = dir_.File("dump.bin");
  std::vector<uint8_t> old(1000, 0x4D);
  WriteFileBytes(out, old);
  ToolRun run = Run("chipget", {out, "27256"}, "27256");
  run.file_size_limit = 10000;
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.out.substr(0, 21), "Runtime error 101 at ");
  EXPECT_EQ(ReadFileBytes(out), old);
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_.path()))
    entries += e.path() != chip() && e.path() != trace();
  EXPECT_EQ(entries, 1);  // no temporary file left behind
}

TEST_F(ReadToolsTest, SaveToAReadOnlyTargetOrADirectoryIsError5) {
  WriteFileBytes(chip(), FixtureBytes(8192));
  std::string ro = dir_.File("ro.bin");
  WriteFileBytes(ro, {0x42});
  chmod(ro.c_str(), 0444);
  mkdir(dir_.File("adir").c_str(), 0755);
  for (const std::string& target : {ro, dir_.File("adir")}) {
    ToolResult r = RunTool(Run("chipget", {target, "2764"}, "2764"));
    EXPECT_EQ(r.exit_code, 5) << target;
  }
  EXPECT_EQ(ReadFileBytes(ro), std::vector<uint8_t>{0x42});
}

TEST_P(ReadToolsTypeTest, ChipchkFindsEachBlankType) {
  const TestChip& c = GetParam();
  std::remove(chip().c_str());
  ToolResult r = RunTool(Run("chipchk", {c.type}, c.type));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, Head("chipchk", c.type) + "Testiranje...\r\n" + AddressFields(0, c.size - 1) +
                       "Eprom je prazen\r\nVzami EPROM iz programatorja.\r\n");
}

TEST_F(ReadToolsTest, ChipchkStopsAtTheFirstByteThatIsNotBlank) {
  struct Case {
    uint32_t address;
    uint8_t value;
  } cases[] = {{0, 0xFE}, {32767, 0x7F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    std::remove(trace().c_str());
    std::vector<uint8_t> contents(32768, 0xFF);
    contents[c.address] = c.value;
    WriteFileBytes(chip(), contents);
    ToolResult r = RunTool(Run("chipchk", {"27256"}, "27256"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, Head("chipchk", "27256") + "Testiranje...\r\n" + AddressFields(0, c.address) +
                         "\r\nEprom ni prazen!\a\r\n");
    std::vector<unsigned> commands = LatchedCommands(ReadTrace(trace()), 0x378);
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(std::vector<unsigned>(commands.end() - 3, commands.end()),
              (std::vector<unsigned>{0x0B, 0x09, 0x0F}));
  }
}

INSTANTIATE_TEST_SUITE_P(Types, ReadToolsTypeTest, ::testing::ValuesIn(kTestChips),
                         [](const ::testing::TestParamInfo<TestChip>& info) {
                           return std::string("Chip") + info.param.type;
                         });

}  // namespace
