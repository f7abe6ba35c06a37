// A batch's file names and its tally line.
#include "core/batch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BatchTest, TheTallyCountsEveryEnd) {
  BatchState b;
  b.succeeded = 4;
  b.failed = {{3, 0x0123}};
  EXPECT_EQ(TallyText(b, BatchWork::kProgrammed),
            "5 chips: 4 programmed and verified, 1 failed (chip 3 at 0x0123)");
  // A failure without an address is listed by its chip number alone.
  b.failed.push_back({5, std::nullopt});
  // This holds the chip's number, not a count: 6 adds one chip, making 4 + 2 + 1 = 7.
  b.cut_short = 6;
  EXPECT_EQ(TallyText(b, BatchWork::kProgrammed),
            "7 chips: 4 programmed and verified, 2 failed (chip 3 at 0x0123, chip 5), 1 cut "
            "short (chip 6)");
  // Ends that no chip met are left out.
  BatchState one;
  one.succeeded = 1;
  EXPECT_EQ(TallyText(one, BatchWork::kRead), "1 chip: 1 read and verified");
}

}  // namespace
