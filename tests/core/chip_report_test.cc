// The checksum line's figures against python3's zlib, and the hex forms of the failure lines.
#include "core/chip_report.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/test_support.h"

namespace {

std::string Figures(const std::vector<uint8_t>& bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%zu %s, sum 0x%04X, CRC-32 0x%08X", bytes.size(),
                bytes.size() == 1 ? "byte" : "bytes", ByteSum(bytes), Crc32(bytes));
  return text;
}

TEST(ChipReportTest, SumAndCrcAgreeWithZlib) {
  std::vector<uint8_t> check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(Crc32(check), 0xCBF43926u);  // the CRC-32 check value
  std::vector<std::vector<uint8_t>> cases = {
      {},
      {0x00},
      std::vector<uint8_t>(32768, 0xFF),  // the sum wraps: 32768 * 255 mod 65536
      FixtureBytes(8192),
      FixtureBytes(100),
  };
  for (const std::vector<uint8_t>& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    const std::string zlib = PythonChecksums(bytes);
    EXPECT_EQ(Figures(bytes), zlib);
    EXPECT_EQ(Checksums(bytes), zlib);  // the end-to-end tests' figures
  }
}

TEST(ChipReportTest, AddressesHaveFourDigitsAndBytesTwo) {
  EXPECT_EQ(HexAddress(0x0123), "0x0123");
  EXPECT_EQ(HexAddress(0x7FFF), "0x7FFF");
  EXPECT_EQ(HexByte(0x0A), "0x0A");
  EXPECT_EQ(HexByte(0xFF), "0xFF");
}

}  // namespace
