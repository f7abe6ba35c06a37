// The timing line names only what happened: late ticks, long pulses, or both.
#include "write/timing_line.h"

#include <gtest/gtest.h>

namespace {

TEST(TimingLineTest, NamesOnlyWhatHappened) {
  struct Case {
    TimingFigures figures;
    const char* line;
  } cases[] = {
      {{0, 0, 0, 0}, ""},
      {{1, 400000, 0, 0}, "timing: 1 late tick, by 0.4 ms; the result stands; WHY"},
      {{20, 1260000, 0, 0}, "timing: 20 late ticks, max 1.3 ms; the result stands; WHY"},
      {{0, 0, 1, 3700000}, "timing: 1 long pulse, +3.7 ms; the result stands; WHY"},
      {{36, 4200000, 2, 3700000},
       "timing: 36 late ticks, max 4.2 ms; 2 long pulses, max +3.7 ms; the result stands; WHY"},
  };
  for (const Case& c : cases) EXPECT_EQ(TimingLine(c.figures, "WHY", 100), c.line);
}

// A loaded machine's figures at their largest (every tick of a 27256 late, every pulse
// long, both short of the 100 ms that ends a run) still make one line of 100 characters
// with the tool's name; the cause goes where it fits.
TEST(TimingLineTest, StaysWithinItsWidth) {
  TimingFigures worst{196608, 99900000, 32768, 99900000};
  const std::string why = "machine load or power saving";
  std::string line = TimingLine(worst, why, 100 - 9);
  EXPECT_LE(line.size() + 9, 100u) << line;
  EXPECT_EQ(line.find(why), std::string::npos);
  EXPECT_EQ(
      line,
      "timing: 196608 late ticks, max 99.9 ms; 32768 long pulses, max +99.9 ms; the result stands");
  std::string one_kind = TimingLine({36, 4200000, 0, 0}, why, 100 - 9);
  EXPECT_EQ(one_kind, "timing: 36 late ticks, max 4.2 ms; the result stands; " + why);
  EXPECT_LE(TimingLine({36, 4200000, 2, 3700000}, why, 100 - 9).size() + 9, 100u);
}

}  // namespace
