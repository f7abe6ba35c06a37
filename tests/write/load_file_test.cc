// The strict load-file reader: what it takes, what it refuses and how it says so.
#include "write/load_file.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/load_files.h"
#include "tests/support/test_support.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Steps of 7 wrap at 256 and repeat only after 256 bytes, so a block landing a few bytes off shows
// as a mismatch. From 0x31 the bytes run 0x31, 0x38, 0x3F.
std::vector<uint8_t> Data(uint32_t size, uint8_t start) {
  std::vector<uint8_t> d(size);
  for (uint32_t i = 0; i < size; ++i) d[i] = static_cast<uint8_t>(start + i * 7);
  return d;
}

struct Decoded {
  LoadResult result;
  std::vector<uint8_t> image;
};

// The buffer stays 32768 bytes whatever `chip` says, so a test can look past the end of a smaller
// chip. It starts as 0x00 so that erased bytes, 0xFF, can only come from the decoder.
Decoded Decode(const std::string& text, uint32_t chip = 32768) {
  Decoded d{{}, std::vector<uint8_t>(32768, 0x00)};
  d.result = DecodeLoadFile(Bytes(text), d.image, chip, "img.hex", "27256");
  return d;
}

TEST(LoadFileTest, RecordsOfEitherKindLandAtTheirAddressesWithGapsErased) {
  std::vector<Block> blocks = {{0x0010, Data(40, 0x31)}, {0x1000, Data(20, 0x52)}};
  for (const std::string& text : {IntelHex(blocks), SRecords(blocks)}) {
    SCOPED_TRACE(text.substr(0, 12));
    Decoded d = Decode(text);
    ASSERT_EQ(d.result.kind, LoadResult::Kind::kImage) << d.result.message;
    // The size runs from address 0 to the end of the last block, gaps included: 0x1000 + 20 = 4116
    // bytes.
    EXPECT_EQ(d.result.size, 0x1000u + 20);
    for (uint32_t a = 0; a < 0x1014; ++a) {
      // Addresses 0x00 to 0x0F and 0x38 to 0x0FFF are in no block and must read as erased.
      uint8_t want = 0xFF;
      if (a >= 0x10 && a < 0x10 + 40) want = Data(40, 0x31)[a - 0x10];
      if (a >= 0x1000) want = Data(20, 0x52)[a - 0x1000];
      ASSERT_EQ(d.image[a], want) << a;
    }
  }
}

TEST(LoadFileTest, LineEndsAndTheTailThatAreFine) {
  std::string hex = IntelHex({{0, Data(16, 0x40)}});
  std::string lf_only;
  for (char c : hex) {
    if (c != '\r') lf_only += c;
  }
  // 0x1A is the end-of-file character DOS editors leave behind. It and empty lines are accepted
  // after the end record, while an empty line between records is refused in the next test.
  for (const std::string& text : {lf_only, hex + "\r\n\r\n", hex + "\x1a", hex + "\n\x1a"}) {
    EXPECT_EQ(Decode(text).result.kind, LoadResult::Kind::kImage) << text;
  }
}

TEST(LoadFileTest, EveryBadLineIsRefusedByNumber) {
  std::string good = IntelHex({{0, Data(48, 0x40)}});  // three data lines, then the end
  std::string bad_sum = good;
  bad_sum[bad_sum.find("\r\n:", bad_sum.find("\r\n:") + 1) - 1] ^= 0x01;  // line 2
  struct Case {
    std::string text;
    std::string why;
  } cases[] = {
      {bad_sum, "line 2: checksum mismatch"},
      {good.substr(0, good.find(":00000001FF")), "line 4: the end record is missing"},
      {good + ":00000001FF\r\n", "line 5: a line after the end record"},
      {good.substr(0, 45) + "hello\r\n" + good.substr(45), "line 2: not a record"},
      {good.substr(0, 45) + "\r\n\r\n" + good.substr(45), "line 2: an empty line before"},
      {good.substr(0, 45) + "S9030000FC\r\n" + good.substr(45),
       "line 2: a record of the other kind"},
      {":0400000001020304F2\r\n:0200000601FFF8\r\n:00000001FF\r\n",
       "line 2: an unknown record type 06"},
  };
  for (const Case& c : cases) {
    Decoded d = Decode(c.text);
    EXPECT_EQ(d.result.kind, LoadResult::Kind::kBadLine) << c.why;
    EXPECT_NE(d.result.message.find("img.hex: " + c.why), std::string::npos)
        << c.why << " / " << d.result.message;
  }
}

TEST(LoadFileTest, DataBeyondTheChipIsRefusedWithTheRangeAndHowToMoveIt) {
  // The block is exactly as long as the 8192-byte chip, so moving it down by 0xE000 makes it fit,
  // and the message can offer that command.
  Decoded high = Decode(IntelHex({{0xE000, Data(0x2000, 0x11)}}), 8192);
  EXPECT_EQ(high.result.kind, LoadResult::Kind::kBeyondChip);
  EXPECT_EQ(high.result.message,
            "img.hex: bytes at 0xE000-0xFFFF lie beyond the 27256 (0x0000-0x1FFF); move them "
            "with srec_cat img.hex -intel -offset -0xE000 -o moved.hex -intel; nothing was "
            "programmed");
  // Nothing beyond the chip reached the buffer.
  EXPECT_TRUE(std::all_of(high.image.begin() + 8192, high.image.end(),
                          [](uint8_t b) { return b == 0xFF; }));
  // From 0 to 0x900F the data spans 36880 bytes, over the chip's 32768. No offset can make that
  // fit, so the message says so.
  Decoded wide = Decode(SRecords({{0, Data(16, 1)}, {0x9000, Data(16, 2)}}));
  EXPECT_EQ(wide.result.kind, LoadResult::Kind::kBeyondChip);
  EXPECT_NE(wide.result.message.find("0x9000-0x900F"), std::string::npos);
  EXPECT_NE(wide.result.message.find("more than the chip takes"), std::string::npos);
}

TEST(LoadFileTest, OnlyAWellFormedFirstLineMakesALoadFile) {
  struct Case {
    std::string head;
    bool record;
  } cases[] = {
      {":0400000001020304F2\r\n", true},
      {":0400000001020304F3\n", true},  // a bad checksum is still a record, to be refused
      {"S1070000010203046E\r\n", true},
      {":04000000010203\r\n", false},  // shorter than its length says
      {"S4070000010203046E\r\n", false},
      {"lptburn demo image lptburn demo", false},
      {std::string("\x02\x31\x00\xff", 4), false},
  };
  for (const Case& c : cases) EXPECT_EQ(StartsWithRecord(Bytes(c.head)), c.record) << c.head;
}

}  // namespace
