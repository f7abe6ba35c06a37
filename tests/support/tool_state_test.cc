// ResetToolState against what a run leaves behind: every layer's own state back to a fresh
// default. tests/support/check_tool_globals makes sure no variable lives outside them.
#include "tests/support/tool_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "core/core_state.h"
#include "core/frame.h"
#include "core/options.h"
#include "tests/support/test_support.h"
#include "wiring/wiring.h"
#include "write/image_file.h"
#include "write/pulse_engine.h"
#include "write/write_state.h"

namespace {

TEST(ToolStateTest, ResetPutsBackWhatARunLeft) {
  ResetStandInPc();
  ResetToolState();
  TempDir dir;
  // Options given and one refused, as the frame meets them.
  std::string tool = "chipput", quiet = "-q", base = "--base=zz";
  char* argv[] = {tool.data(), quiet.data(), base.data(), nullptr};
  options::Parsed parsed = options::Parse(ToolKind::kChipPut, 3, argv);
  Core.option_refusal = parsed.refusal;
  options::Install(parsed.options);
  EXPECT_EQ(JudgeCommandLine(), CommandLineVerdict::kUsage);
  // A load file refused, the pulse engine on vector 8.
  ChipSize = 32768;
  std::string image = dir.File("image.hex");
  std::string bad_sum = ":0100000041FF\r\n";
  WriteFileBytes(image, std::vector<uint8_t>(bad_sum.begin(), bad_sum.end()));
  ReadImageFile(image);
  StartPulseEngine();
  // A node that is no port, explained later.
  setenv("LPTBURN_LPT1", "/dev/null", 1);
  setenv("LPTBURN_LPT2", "none", 1);
  unsetenv("LPTBURN_TRACE");
  unsetenv("LPTBURN_CLOCK");
  WireUp();
  unsetenv("LPTBURN_LPT1");
  unsetenv("LPTBURN_LPT2");

  EXPECT_EQ(Core.options.progress, ProgressMode::kNever);
  EXPECT_FALSE(Core.refusal.empty());
  EXPECT_FALSE(Writing.load_file_refusal.empty());
  EXPECT_TRUE(Writing.engine_installed);
  EXPECT_EQ(Wiring.places[0].what, WiringState::PlaceNote::What::kRefused);

  ResetStandInPc();
  ResetToolState();
  EXPECT_TRUE(Core == CoreState{});
  EXPECT_TRUE(Writing == WriteState{});
  EXPECT_TRUE(Wiring == WiringState{});
  EXPECT_EQ(ChipSize, 0);
}

}  // namespace
