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
      {{1, 400000, 0, 0}, "timing: 1 tick came late (by 0.4 ms); the result stands; WHY"},
      {{20, 1260000, 0, 0},
       "timing: 20 ticks came late (the latest by 1.3 ms); the result stands; WHY"},
      {{0, 0, 1, 3700000},
       "timing: 1 pulse ran more than a tick beyond its length (by 3.7 ms); the result "
       "stands; WHY"},
      {{36, 4200000, 2, 3700000},
       "timing: 36 ticks came late (the latest by 4.2 ms), and 2 pulses ran more than a tick "
       "beyond their length (the longest by 3.7 ms); the result stands; WHY"},
  };
  for (const Case& c : cases) EXPECT_EQ(TimingLine(c.figures, "WHY"), c.line);
}

}  // namespace
