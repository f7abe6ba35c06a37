// The pattern of a failed chip's bytes on made-up readings: the edges the simulator's
// faults do not reach (a periodic image, evidence too thin for a line, a fault gone by
// the second reading).
#include "core/failure_pattern.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/test_names.h"
#include "tests/support/test_support.h"

namespace {

constexpr size_t kSize = 8192;  // a 2764

struct Chip {
  std::vector<uint8_t> expected = std::vector<uint8_t>(kSize);
  std::vector<uint8_t> counted = std::vector<uint8_t>(kSize, kWanted);
  std::vector<uint8_t> first, second;
};

// Neither 0x00 nor 0xFF, different under every address line.
uint8_t Image(size_t a) { return static_cast<uint8_t>(0x21 + (a * 7 + (a >> 6) * 5) % 0xD0); }
// Repeats every 64 bytes: address lines A6 and up make no difference to it.
uint8_t Periodic(size_t a) { return static_cast<uint8_t>(0x21 + (a % 64) * 3); }

struct PatternCase : NamedRow {
  FailureContext context;
  uint8_t (*image)(size_t);  // nullptr: erased, as chipchk wants it
  // What the chip reads at `a`, reading 1 or 2, from what it should.
  std::function<uint8_t(size_t a, int reading, uint8_t wanted)> reads;
  std::vector<std::pair<uint16_t, uint8_t>> seen;
  PatternKind kind;
  int line = -1;
  bool every_byte = false;
  uint32_t bytes = 0;
};

const PatternCase kCases[] = {
    {"good chip",
     FailureContext::kVerify,
     Image,
     [](size_t, int, uint8_t w) { return w; },
     {},
     PatternKind::kNone},
    // Fits 1s where the image has 0s too.
    {"all erased",
     FailureContext::kVerify,
     Image,
     [](size_t, int, uint8_t) -> uint8_t { return 0xFF; },
     {},
     PatternKind::kNothingTook,
     -1,
     false,
     kSize},
    // Fits 0s where the image has 1s too.
    {"bit 5 low everywhere",
     FailureContext::kVerify,
     Image,
     [](size_t, int, uint8_t w) -> uint8_t { return w & ~0x20; },
     {},
     PatternKind::kDataLine,
     5,
     true,
     0},
    // One byte in one bit is as much a cell as a line.
    {"one byte in one bit",
     FailureContext::kVerify,
     Image,
     [](size_t a, int, uint8_t w) -> uint8_t { return a == 77 ? w | 0x10 : w; },
     {},
     PatternKind::kUnderProgrammed,
     -1,
     false,
     1},
    {"weak column",
     FailureContext::kBlankCheck,
     nullptr,
     [](size_t a, int, uint8_t w) -> uint8_t { return a % 1000 == 3 ? w & ~0x08 : w; },
     {},
     PatternKind::kDataLine,
     3,
     false,
     9},
    // A periodic image's copies are no address line's doing.
    {"periodic image, cells both ways",
     FailureContext::kComparison,
     Periodic,
     [](size_t a, int, uint8_t w) -> uint8_t { return a == 5 || a == 900 ? w ^ 0x81 : w; },
     {},
     PatternKind::kScattered,
     -1,
     false,
     2},
    {"A4 stuck",
     FailureContext::kVerify,
     Image,
     [](size_t a, int, uint8_t) { return Image(a & ~size_t{0x10}); },
     {},
     PatternKind::kAddressLine,
     4,
     false,
     kSize / 2},
    {"copies of 2 KiB",
     FailureContext::kVerify,
     Image,
     [](size_t a, int, uint8_t) { return Image(a % 2048); },
     {},
     PatternKind::kAddressLine,
     11,
     false,
     kSize - 2048},
    {"changes in bit 6 at 16 bytes",
     FailureContext::kReadings,
     Image,
     [](size_t a, int reading, uint8_t w) -> uint8_t {
       return reading == 2 && a % 512 == 0 ? w ^ 0x40 : w;
     },
     {},
     PatternKind::kUnstable,
     6,
     false,
     16},
    // Both readings good, the tool's own pass read otherwise: the fault came and went.
    {"gone by the readings",
     FailureContext::kVerify,
     Image,
     [](size_t, int, uint8_t w) { return w; },
     {{0x0123, 0x00}},
     PatternKind::kUnstable,
     -1,
     false,
     1},
};

class FailurePatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(FailurePatternTest, TheNarrowestKindThatFitsIsNamed) {
  const PatternCase& c = GetParam();
  Chip chip;
  chip.first.resize(kSize);
  chip.second.resize(kSize);
  for (size_t a = 0; a < kSize; ++a) {
    chip.expected[a] = c.image != nullptr ? c.image(a) : 0xFF;
    chip.first[a] = c.reads(a, 1, chip.expected[a]);
    chip.second[a] = c.reads(a, 2, chip.expected[a]);
  }
  FailureReadings r{c.context,   chip.expected, chip.counted, chip.first,
                    chip.second, c.seen,        "2764"};
  FailurePattern p = FindFailurePattern(r);
  EXPECT_EQ(p.kind, c.kind) << PatternKindName(p.kind);
  if (c.kind == PatternKind::kUnstable) {
    EXPECT_EQ(p.unstable_bit, c.line);
  } else {
    EXPECT_EQ(p.line, c.line);
  }
  if (c.kind == PatternKind::kDataLine) {
    EXPECT_EQ(p.every_byte, c.every_byte);
  } else {
    EXPECT_EQ(p.bytes, c.bytes);
  }
  // A kind is always said, and only then.
  EXPECT_EQ(PatternLines(p, r).empty(), c.kind == PatternKind::kNone);
}

INSTANTIATE_TEST_SUITE_P(Rows, FailurePatternTest, ::testing::ValuesIn(kCases), RowName());

}  // namespace
