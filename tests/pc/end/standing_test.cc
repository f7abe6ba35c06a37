// The line that says where the chip stands.
#include "pc/end/standing.h"

#include <gtest/gtest.h>

namespace {

TEST(StandingTest, ACountedLineNamesTheAddressReachedAndTheLastDone) {
  standing::Count("stopped at %s: 0x0000-%s done; the file is 100%s.bin",
                  "stopped at 0x0000: nothing done");
  EXPECT_EQ(standing::Line(), "stopped at 0x0000: nothing done");
  standing::Reach(0x0123);
  // Text from the user after the marks keeps its own "%s".
  EXPECT_EQ(standing::Line(), "stopped at 0x0123: 0x0000-0x0122 done; the file is 100%s.bin");
  standing::Set("the chip is untouched");
  standing::Reach(0x10);
  EXPECT_EQ(standing::Line(), "the chip is untouched");
  standing::Clear();
  EXPECT_EQ(standing::Line(), "");
}

}  // namespace
