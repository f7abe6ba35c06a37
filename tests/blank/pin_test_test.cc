// What the pin test's automatic part makes of the data lines' read-back: the faults a
// simulated line cannot show (two lines shorted together) as well as those it can.
#include "blank/pin_test.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

struct FaultCase {
  const char* name;
  // What the lines read back as, from what was latched.
  std::function<uint8_t(uint8_t latched)> lines;
  std::vector<std::string> faults;
};

const FaultCase kCases[] = {
    {"sound", [](uint8_t v) { return v; }, {}},
    {"D0 low, D7 high",
     [](uint8_t v) -> uint8_t { return (v & ~0x01) | 0x80; },
     {"D0 (socket pin 11) stuck at 0", "D7 (socket pin 19) stuck at 1"}},
    // Either high pulls the other up.
    {"D3 and D4 pull up",
     [](uint8_t v) -> uint8_t { return (v & 0x18) != 0 ? v | 0x18 : v; },
     {"D3 and D4 (socket pins 15 and 16) shorted together"}},
    // Either low pulls the other down.
    {"D1 and D6 pull down",
     [](uint8_t v) -> uint8_t { return (v & 0x42) != 0x42 ? v & ~0x42 : v; },
     {"D1 and D6 (socket pins 12 and 18) shorted together"}},
};

TEST(PinTestFaultsTest, EachLineStuckAndEachPairShortedIsNamed) {
  for (const FaultCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::array<uint8_t, kLatchPatterns> read_back{};
    std::array<uint8_t, kLatchPatterns> latched = LatchPatterns();
    for (int k = 0; k < kLatchPatterns; ++k) read_back[k] = c.lines(latched[k]);
    EXPECT_EQ(DataLineFaults(read_back), c.faults);
  }
}

}  // namespace
