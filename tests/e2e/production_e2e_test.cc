// Production runs on the simulator: one chip sum from every tool, serial numbers taken from
// a file under its lock and used up only by a chip that verifies, the fix-up word that keeps
// every chip's label sum, and the tally and log that account for each serial.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"
#include "tests/support/test_support.h"

namespace {

// The chip sum line a tool's console holds, without the tool's name: "" when it has none.
std::string ChipSumLine(const std::string& err) {
  size_t at = err.find(": chip sum ");
  if (at == std::string::npos) return "";
  size_t end = err.find_first_of(";\n", at);
  return err.substr(at + 2, end - at - 2);
}

class ProductionTest : public ::testing::Test {
 protected:
  ToolRun Run(const std::string& tool, std::vector<std::string> args,
              const std::string& sim_options = "") {
    ToolRun run{tool, std::move(args), {}, std::nullopt};
    run.env = SimEnv(Sim("27256", chip_, sim_options));
    return run;
  }

  TempDir dir_;
  std::string chip_ = dir_.File("chip.bin");
};

// One chip, a short image on it: chipput, chipget and chipchk name the same chip sum, that
// of every byte of the chip, and chipput names its image's range beside it as such.
TEST_F(ProductionTest, EveryToolGivesOneChipTheSameChipSum) {
  std::vector<uint8_t> image = FixtureBytes(72);
  WriteFileBytes(dir_.File("image.bin"), image);
  // Past the image the chip holds bytes of its own, which the label's sum counts too.
  std::vector<uint8_t> before(32768, 0xFF);
  for (uint32_t a = 0x4000; a < 0x4100; ++a) before[a] = static_cast<uint8_t>(0x21 + a % 0x50);
  WriteFileBytes(chip_, before);
  ToolResult put = RunTool(Run("chipput", {"-q", dir_.File("image.bin"), "27256"}));
  ASSERT_EQ(put.exit_code, 0) << put.err;
  std::vector<uint8_t> chip = ReadFileBytes(chip_);
  EXPECT_NE(put.err.find("chipput: " + ChipSumText(chip, image) + "\n"), std::string::npos)
      << put.err;
  ToolResult get = RunTool(Run("chipget", {"-q", dir_.File("dump.bin"), "27256"}));
  ASSERT_EQ(get.exit_code, 0) << get.err;
  ToolResult chk = RunTool(Run("chipchk", {"-q", "27256"}));
  EXPECT_EQ(chk.exit_code, 1);
  const std::string sum = ChipSumText(chip);
  EXPECT_EQ(ChipSumLine(put.err), sum);
  EXPECT_EQ(ChipSumLine(get.err), sum);
  EXPECT_EQ(ChipSumLine(chk.err), sum);
  EXPECT_NE(chk.err.find("the first at 0x0000 reads "), std::string::npos) << chk.err;
}

}  // namespace
