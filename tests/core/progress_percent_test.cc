// The progress percentage and its integer-only twin.
#include "core/progress_percent.h"

#include <gtest/gtest.h>

namespace {

// Holds the percentage and its integer twin to the same answers at each address of several image
// sizes, dips included: over 100 bytes address 51 shows 52, and address 52 shows 52 again instead
// of 53.
TEST(ProgressPercentTest, HundredByteImageShowsTheRoundingDips) {
  for (uint16_t a = 0; a < 100; ++a) {
    uint16_t expected = a == 52 ? 52 : a == 58 ? 58 : a + 1;
    EXPECT_EQ(ProgressPercent(a, 100), expected) << a;
    EXPECT_EQ(ProgressPercentExact(a, 100), expected) << a;
  }
}

TEST(ProgressPercentTest, PowerOfTwoSizesGiveTheExactIntegerPart) {
  for (uint32_t size : {1u, 8192u, 16384u, 32768u}) {
    for (uint32_t a = 0; a < size; ++a) {
      // The division cuts: of 8192 bytes, address 80 gives 8100 / 8192 = 0 and address 81 gives 1.
      uint32_t expected = 100 * (a + 1) / size;
      ASSERT_EQ(ProgressPercent(static_cast<uint16_t>(a), size), expected) << size << " " << a;
      ASSERT_EQ(ProgressPercentExact(static_cast<uint16_t>(a), size), expected) << size << " " << a;
    }
  }
}

TEST(ProgressPercentTest, IntegerVersionMatchesExtendedPrecisionEverywhere) {
  for (uint32_t size : {3u, 7u, 100u, 300u, 999u, 12345u, 30000u, 32767u, 65535u}) {
    for (uint32_t a = 0; a < size; ++a) {
      // The largest address is 65534, so the cast loses nothing.
      ASSERT_EQ(ProgressPercentExact(static_cast<uint16_t>(a), size),
                ProgressPercent(static_cast<uint16_t>(a), size))
          << size << " " << a;
    }
  }
}

}  // namespace
