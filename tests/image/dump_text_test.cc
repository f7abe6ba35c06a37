// chipget's load-file dumps: their shape, and that the strict reader reads them back as
// the chip's bytes.
#include "image/dump_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "image/image_formats.h"
#include "image/load_file.h"
#include "tests/support/test_support.h"

namespace {

// getline drops the '\n' but would keep a '\r', so the exact comparisons of whole lines below also
// prove that the dumps end their lines in '\n' alone.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Decodes into a buffer of zeros, not into a copy of the chip, so matching bytes must come from
// the text. `size` can be at most the buffer's 32768.
std::vector<uint8_t> ReadBack(const std::string& text, uint32_t size) {
  std::vector<uint8_t> image(32768, 0x00);
  LoadTarget target;
  target.chip_size = size;
  target.name = "dump";
  target.type = "27256";
  LoadResult r = DecodeLoadFile(std::vector<uint8_t>(text.begin(), text.end()), image, target);
  // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
  EXPECT_EQ(r.kind, LoadResult::Kind::kImage) << r.message;
  EXPECT_EQ(r.size, size);
  image.resize(size);
  return image;
}

TEST(DumpTextTest, IntelHexOf32ByteRecordsWithoutAnExtendedAddress) {
  for (uint32_t size : {8192u, 16384u, 32768u}) {
    std::vector<uint8_t> chip = FixtureBytes(size);
    std::string text = IntelHexDump(chip);
    std::vector<std::string> lines = Lines(text);
    // One line for 32 bytes plus the end record: 8192 bytes give 257 lines.
    ASSERT_EQ(lines.size(), size / 32 + 1);
    EXPECT_EQ(lines[0].substr(0, 9), ":20000000");
    EXPECT_EQ(lines[1].substr(0, 9), ":20002000");
    EXPECT_EQ(lines.back(), ":00000001FF");
    for (const std::string& line : lines) {
      // Characters 7 and 8 are the record type. Allowing just 00 and the end line rules out 02 and
      // 04 address records, which a chip of up to 32768 bytes does not need.
      EXPECT_EQ(line.substr(7, 2) == "00" || line == ":00000001FF", true) << line;
    }
    EXPECT_EQ(ReadBack(text, size), chip);
  }
}

TEST(DumpTextTest, S19WithHeaderCountAndEnd) {
  std::vector<uint8_t> chip = FixtureBytes(32768);
  std::string text = SRecordDump(chip, "chipget 27256");
  std::vector<std::string> lines = Lines(text);
  // A header, 32768 / 32 = 1024 data records, a count and an end. The last data record starts at
  // 1023 * 32 = 0x7FE0, and the count 0x0400 is 1024.
  ASSERT_EQ(lines.size(), 1 + 1024 + 2);
  EXPECT_EQ(lines[0], "S010000063686970676574203237323536E5");
  EXPECT_EQ(lines[1].substr(0, 8), "S1230000");
  EXPECT_EQ(lines[1024].substr(0, 8), "S1237FE0");
  EXPECT_EQ(lines[1025], "S5030400F8");
  EXPECT_EQ(lines[1026], "S9030000FC");
  EXPECT_EQ(ReadBack(text, 32768), chip);
}

// The length byte counts address, data and checksum, so 32 data bytes give 2 + 32 + 1 = 0x23 for
// S1, 0x24 for S2 and 0x25 for S3. The end record follows the width: S9, S8 or S7. The count of
// 8192 / 32 = 256 records is 0100 in each case.
TEST(DumpTextTest, S28AndS37NamesGetTheirAddressWidth) {
  std::vector<uint8_t> chip = FixtureBytes(8192);
  struct Case {
    const char* name;
    const char* first;  // the first data record's start: type, length, address
    const char* count;
    const char* end;
  } cases[] = {
      {"dump.s19", "S1230000", "S5030100FB", "S9030000FC"},
      {"dump.srec", "S1230000", "S5030100FB", "S9030000FC"},
      {"dump.S28", "S224000000", "S5030100FB", "S804000000FB"},
      {"dir/dump.s37", "S32500000000", "S5030100FB", "S70500000000FA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = SRecordDump(chip, "chipget 2764", SRecordDataType(c.name));
    std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 1 + 256 + 2);
    EXPECT_EQ(lines[1].substr(0, std::string(c.first).size()), c.first);
    EXPECT_EQ(lines[257], c.count);
    EXPECT_EQ(lines[258], c.end);
    EXPECT_EQ(ReadBack(text, 8192), chip);
  }
}

TEST(DumpTextTest, TheFormatComesFromTheOptionElseTheName) {
  struct Case {
    ImageFormat forced;
    const char* name;
    ImageFormat format;
  } cases[] = {
      {ImageFormat::kAuto, "dump.bin", ImageFormat::kRaw},
      {ImageFormat::kAuto, "dump", ImageFormat::kRaw},
      {ImageFormat::kAuto, "dump.HEX", ImageFormat::kIhex},
      {ImageFormat::kAuto, "dump.s19", ImageFormat::kSrec},
      {ImageFormat::kAuto, "dump.srec", ImageFormat::kSrec},
      {ImageFormat::kRaw, "dump.hex", ImageFormat::kRaw},
      {ImageFormat::kIhex, "dump.bin", ImageFormat::kIhex},
      {ImageFormat::kSrec, "dump", ImageFormat::kSrec},
  };
  // A forced format wins over the name, as raw does for dump.hex; under auto the extension decides
  // in either case of letters, and a name without a known one gives raw.
  for (const Case& c : cases) EXPECT_EQ(DumpFormat(c.forced, c.name), c.format) << c.name;
}

}  // namespace
