// chipput's passes in process, on the simulator and the virtual clock: each way a pass can
// end reaches the caller as its verdict, with the chip, the port's lines and the lines
// told as the tool leaves them.
#include "write/write_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/image_buffer.h"
#include "core/options.h"
#include "sim/sim_programmer.h"
#include "tests/support/pass_fixture.h"
#include "tests/support/test_names.h"
#include "tests/support/test_support.h"
#include "write/image_file.h"
#include "write/pulse_engine.h"

namespace {

constexpr uint32_t kSize = 8192;
// The console's lines as it writes them in the C locale, in code page 852.
const std::string kProgramming = "Programiranje...\r\n";
const std::string kProgrammed =
    "\r\nProgramiranje uspe\xE7no kon\x9F"
    "ano\r\n\r\n";
const std::string kVerifying = "Verifikacija...\r\n";
const std::string kVerified =
    "Verifikacija uspe\xE7no kon\x9F"
    "ano.\r\n";

enum class Chip : uint8_t { kErased, kHoldsImage, kNeedsErasing };

struct PassCase : NamedRow {
  const char* sim_options;  // after the chip file, empty for none
  ToolOptions options;
  Chip chip;
  Verdict verdict;
  std::string console;
  const char* told;  // part of the English line; empty: none is told
  // The chip's bytes below this hold the image afterwards, the rest what they held.
  uint32_t programmed;
};

ToolOptions Quiet(bool check = false, bool skip_matching = false, bool verify_only = false) {
  ToolOptions o;
  o.progress = ProgressMode::kNever;
  o.check = check;
  o.skip_matching = skip_matching;
  o.verify_only = verify_only;
  return o;
}

const PassCase kPassCases[] = {
    {"Succeeds", "", Quiet(), Chip::kErased, Verdict::kSucceeded,
     kProgramming + kProgrammed + kVerifying + kVerified, "", kSize},
    {"ByteThatDoesNotTakeFailsTheChip", ":stuck=0x0123", Quiet(), Chip::kErased,
     Verdict::kChipFailed, kProgramming + "\r\n Napaka med programiranjem \a\r\n",
     "byte 0x0123 did not take", 0x0123},
    {"ByteThatReadsOtherwiseFailsTheVerify", ":weak=0x1456", Quiet(), Chip::kErased,
     Verdict::kChipFailed,
     kProgramming + kProgrammed + kVerifying + "\r\nNapaka med verifikacijo\a\r\n",
     "verify: 0x1456 reads", kSize},
    {"CableOutWhileProgrammingLosesTheProgrammer", ":unplug=0x0800", Quiet(), Chip::kErased,
     Verdict::kProgrammerLost, kProgramming + "\r\nNapaka programatorja!\a\r\n",
     "the programmer stopped answering", 0x0800},
    {"CheckFindsAByteToEraseAndProgramsNothing", "", Quiet(true), Chip::kNeedsErasing,
     Verdict::kChipFailed, "Branje...\r\n", "needs erasing first", 0},
    {"CheckFindsEveryByteHeldAndOnlyVerifies", "", Quiet(true, true), Chip::kHoldsImage,
     Verdict::kSucceeded, "Branje...\r\n" + kVerifying + kVerified, "nothing to program", kSize},
    {"VerifyOnlyFailsAnErasedChip", "", Quiet(false, false, true), Chip::kErased,
     Verdict::kChipFailed, kVerifying + "\r\nNapaka med verifikacijo\a\r\n",
     "verify: 8192 of 8192 bytes differ; first at 0x0000", 0},
};

class PassVerdictTest : public ::testing::TestWithParam<PassCase> {
 protected:
  PassFixture run_;
};

TEST_P(PassVerdictTest, EndOfThePassesIsTheirVerdict) {
  const PassCase& c = GetParam();
  std::vector<uint8_t> image = FixtureBytes(kSize);
  std::vector<uint8_t> before(kSize, 0xFF);
  if (c.chip == Chip::kHoldsImage) before = image;
  // A 0 where the image has a 1: no pulse can bring it.
  if (c.chip == Chip::kNeedsErasing) before[0x0321] = image[0x0321] & 0x0F;
  const SimProgrammer* port = run_.Attach(ToolKind::kChipPut, "2764", before, c.sim_options);
  ASSERT_NE(port, nullptr);
  std::copy(image.begin(), image.end(), ImageBuffer);
  ImageSize = kSize;
  options::Install(c.options);

  EXPECT_EQ(ProgramAndVerify(), c.verdict);
  EXPECT_EQ(run_.Console(), c.console);
  run_.ExpectTold(c.told);
  PassFixture::ExpectProgrammerSafe(*port);
  EXPECT_FALSE(PulseEngineInstalled());
  std::vector<uint8_t> after = run_.ChipAfter();
  ASSERT_EQ(after.size(), kSize);
  for (uint32_t a = 0; a < kSize; ++a) {
    uint8_t expected = a < c.programmed ? image[a] : before[a];
    if (after[a] != expected) {
      ADD_FAILURE() << "chip byte " << a << " is " << int{after[a]} << ", not " << int{expected};
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Passes, PassVerdictTest, ::testing::ValuesIn(kPassCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
