// Hardware faults on the simulator in each tool: the cable pulled mid-pass, an empty
// socket, a port with nothing plugged in, another chip type than the one given.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/e2e_util.h"
#include "tests/support/test_names.h"
#include "tests/support/test_support.h"

namespace {

struct FaultCase : NamedRow {
  const char* tool;
  const char* type;  // what the user says
  std::string lpt1;  // with CHIP standing for the chip file
  bool chip_holds_data;
  int code;
  const char* last_text;
  // The English line that ends a run the fault cut short, where the chip stands (FILE for
  // the tool's file); nullptr where the run ended on its own texts.
  const char* standing = nullptr;
};

const FaultCase kFaultCases[] = {
    // The compare bit of an unplugged port never matches; the re-probe tells it apart.
    {"chipput cable out", "chipput", "27256", "sim:27256:CHIP:unplug=0x1234", false, 69,
     "Napaka programatorja!\a\r\n",
     "stopped at 0x1234: 0x0000-0x1233 are programmed and verified by their pulses, the rest is "
     "not; finish with chipput --skip-matching FILE 27256"},
    {"chipput empty socket", "chipput", "27256", "sim:27256:CHIP:nochip", false, 1,
     "Napaka med verifikacijo\a\r\n"},
    {"chipput nothing plugged in", "chipput", "27256", "empty", false, 69,
     "Napaka programatorja!\a\r\n"},
    {"chipput 2764 in socket", "chipput", "27256", "sim:2764:CHIP", false, 1,
     " Napaka med programiranjem \a\r\n"},
    // Line 2 is A14 on a 27256: the verify windows look at the wrong half and never
    // succeed, but each byte still gets its pulses and passes the final check.
    {"chipput 27256 in socket", "chipput", "2764", "sim:27256:CHIP", false, 0,
     "Vzami EPROM iz programatorja.\r\n"},
    {"chipget cable out", "chipget", "27256", "sim:27256:CHIP:unplug=0x5000", true, 69,
     "Napaka programatorja!\a\r\n", "FILE was not written; the previous one is as it was"},
    {"chipget nothing plugged in", "chipget", "27256", "empty", true, 69,
     "Napaka programatorja!\a\r\n"},
    {"chipget 27128 in socket", "chipget", "27128", "sim:27256:CHIP", true, 0,
     "Vzami EPROM iz programatorja.\r\n"},
    {"chipchk cable out", "chipchk", "27256", "sim:27256:CHIP:unplug=0x0100", false, 69,
     "Napaka programatorja!\a\r\n",
     "the test read every byte blank, but a programmer that stopped answering reads so too: "
     "test the chip again"},
    {"chipchk nothing plugged in", "chipchk", "2764", "empty", false, 69,
     "Napaka programatorja!\a\r\n"},
    {"chipchk 27256 holding data", "chipchk", "2764", "sim:27256:CHIP", true, 1,
     "Eprom ni prazen!\a\r\n"},
};

class HardwareFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(HardwareFaultTest, EachToolEndsClearlyAndLosesNothing) {
  const FaultCase& c = GetParam();
  TempDir dir;
  std::string chip = dir.File("chip.bin");
  if (c.chip_holds_data) WriteFileBytes(chip, FixtureBytes(32768));
  std::vector<uint8_t> image = FixtureBytes(TestChipSize(c.type));
  WriteFileBytes(dir.File("image.bin"), image);
  std::vector<uint8_t> old_dump(100, 0x6E);
  WriteFileBytes(dir.File("dump.bin"), old_dump);
  std::string lpt1 = c.lpt1;
  if (auto pos = lpt1.find("CHIP"); pos != std::string::npos) lpt1.replace(pos, 4, chip);

  std::vector<std::string> args = {c.type};
  if (std::string(c.tool) == "chipput") args = {dir.File("image.bin"), c.type};
  if (std::string(c.tool) == "chipget") args = {dir.File("dump.bin"), c.type};
  ToolRun run{c.tool, args, {}, std::nullopt};
  run.env = SimEnv(Sim(c.type, chip), dir.File("trace"));
  run.env["LPTBURN_LPT1"] = lpt1;
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, c.code);
  // The last of the console's own texts; the English lines after it explain it.
  std::string console = r.err;
  std::string english = std::string(c.tool) + ": ";
  if (c.standing != nullptr) {
    std::string standing = english + c.standing + "\n";
    if (auto pos = standing.find("FILE"); pos != std::string::npos) {
      standing.replace(pos, 4, args.size() == 2 ? args[0] : "");
    }
    EXPECT_TRUE(r.err.ends_with(standing)) << r.err.substr(r.err.rfind('\r') + 1);
  }
  while (console.size() > 1 && console.back() == '\n' && console[console.size() - 2] != '\r') {
    size_t start = console.rfind('\n', console.size() - 2);
    start = start == std::string::npos ? 0 : start + 1;
    EXPECT_EQ(console.compare(start, english.size(), english), 0) << console.substr(start);
    console.resize(start);
  }
  std::string tail = c.last_text;
  ASSERT_GE(console.size(), tail.size());
  EXPECT_EQ(console.substr(console.size() - tail.size()), tail);
  // The voltage, if it went on, is off again.
  std::vector<unsigned> commands = LatchedCommands(ReadTrace(dir.File("trace")), 0x378);
  auto on = std::find(commands.rbegin(), commands.rend(), 0x06u);
  auto off = std::find(commands.rbegin(), commands.rend(), 0x07u);
  EXPECT_TRUE(on == commands.rend() || off < on);
  // A read that could not be trusted never replaces the user's file.
  if (std::string(c.tool) == "chipget" && c.code != 0) {
    EXPECT_EQ(ReadFileBytes(dir.File("dump.bin")), old_dump);
  }
  if (std::string(c.tool) == "chipput" && c.code == 0) {
    std::vector<uint8_t> burnt = ReadFileBytes(chip);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), burnt.begin()));
  }
  if (std::string(c.tool) == "chipget" && c.code == 0) {
    // Read as a 27128, a 27256 gives its upper half: the read tools hold line 2, which
    // is A14 on this chip, at 1.
    std::vector<uint8_t> dump = ReadFileBytes(dir.File("dump.bin"));
    std::vector<uint8_t> whole = FixtureBytes(32768);
    EXPECT_EQ(dump, std::vector<uint8_t>(whole.begin() + 16384, whole.end()));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, HardwareFaultTest, ::testing::ValuesIn(kFaultCases), RowName());

}  // namespace
