// chipchk's pass in process, on the simulator and the virtual clock: each way it can end
// reaches the caller as its verdict, with the lines told as the tool tells them.
#include "blank/blank_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/options.h"
#include "sim/sim_programmer.h"
#include "tests/support/pass_fixture.h"
#include "tests/support/test_names.h"

namespace {

constexpr uint32_t kSize = 8192;
// The console's lines as it writes them in the C locale, in code page 852.
const std::string kTesting =
    "Vstavi EPROM 2764 v podno\xA7je in pritisni [space]\r\nTestiranje...\r\n";

struct BlankCase : NamedRow {
  const char* sim_options;
  bool written;  // a byte at 0x0777 holds 0x5A
  Verdict verdict;
  std::string console;
  const char* told;  // part of the English line; empty: none is told
};

const BlankCase kBlankCases[] = {
    {"BlankChip", "", false, Verdict::kSucceeded,
     kTesting + "Eprom je prazen\r\nVzami EPROM iz programatorja.\r\n",
     "chip sum 0xE000, CRC-32 0x"},
    {"AByteThatIsNotBlank", "", true, Verdict::kChipFailed, kTesting + "\r\nEprom ni prazen!\a\r\n",
     "not blank: 0s at 1 byte (0x0777): not erased; erase the chip under UV light; the first at "
     "0x0777 reads 0x5A"},
    // An unplugged port reads as a blank chip: only the probe after the pass tells.
    {"CableOutDuringTheTest", ":unplug=0x0400", false, Verdict::kProgrammerLost,
     kTesting + "\r\nNapaka programatorja!\a\r\n", "the programmer stopped answering"},
};

class BlankVerdictTest : public ::testing::TestWithParam<BlankCase> {
 protected:
  PassFixture run_;
};

TEST_P(BlankVerdictTest, EndOfThePassIsItsVerdict) {
  const BlankCase& c = GetParam();
  std::vector<uint8_t> chip(kSize, 0xFF);
  if (c.written) chip[0x0777] = 0x5A;
  const SimProgrammer* port = run_.Attach(ToolKind::kChipChk, "2764", chip, c.sim_options);
  ASSERT_NE(port, nullptr);
  ToolOptions quiet;
  quiet.progress = ProgressMode::kNever;
  options::Install(quiet);

  EXPECT_EQ(BlankCheck(), c.verdict);
  EXPECT_EQ(run_.Console(), c.console);
  run_.ExpectTold(c.told);
  PassFixture::ExpectProgrammerSafe(*port);
  EXPECT_EQ(run_.ChipAfter(), chip);
}

INSTANTIATE_TEST_SUITE_P(Passes, BlankVerdictTest, ::testing::ValuesIn(kBlankCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
