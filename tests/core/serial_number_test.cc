// Each serial format at its edges: the bytes a number becomes, and the first number that no
// longer fits.
#include "core/serial_number.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct EncodeCase {
  const char* area;  // SIZE:FORMAT
  uint64_t value;
  std::vector<uint8_t> bytes;  // empty: does not fit
};

SerialArea AreaOf(const char* text) {
  std::string t = text;
  size_t colon = t.find(':');
  SerialArea area;
  area.size = static_cast<uint32_t>(std::stoul(t.substr(0, colon)));
  area.format = *SerialFormatNamed(t.substr(colon + 1));
  return area;
}

TEST(SerialNumberTest, EachFormatAtItsEdges) {
  const EncodeCase cases[] = {
      // Binary, both byte orders, up to the last value of the size and one past it.
      {"2:le", 0x1234, {0x34, 0x12}},
      {"2:be", 0x1234, {0x12, 0x34}},
      {"1:le", 255, {0xFF}},
      {"1:le", 256, {}},
      {"2:be", 0xFFFF, {0xFF, 0xFF}},
      {"2:be", 0x10000, {}},
      {"8:le", UINT64_MAX, std::vector<uint8_t>(8, 0xFF)},
      {"3:le", 0, {0x00, 0x00, 0x00}},
      // BCD: two digits a byte; 99 is one byte's last, 100 refused.
      {"1:bcd-le", 99, {0x99}},
      {"1:bcd-be", 99, {0x99}},
      {"1:bcd-le", 100, {}},
      {"2:bcd-le", 1234, {0x34, 0x12}},
      {"2:bcd-be", 1234, {0x12, 0x34}},
      {"2:bcd-be", 9999, {0x99, 0x99}},
      {"2:bcd-be", 10000, {}},
      {"3:bcd-be", 7, {0x00, 0x00, 0x07}},
      // ASCII, zero-padded to the size, the most significant digit first.
      {"5:dec", 42, {'0', '0', '0', '4', '2'}},
      {"3:dec", 999, {'9', '9', '9'}},
      {"3:dec", 1000, {}},
      {"1:dec", 0, {'0'}},
      {"20:dec", UINT64_MAX, {'1', '8', '4', '4', '6', '7', '4', '4', '0', '7',
                              '3', '7', '0', '9', '5', '5', '1', '6', '1', '5'}},
      {"4:hex", 0xBEEF, {'B', 'E', 'E', 'F'}},
      {"4:hex", 0xA, {'0', '0', '0', 'A'}},
      {"2:hex", 0x100, {}},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(std::string(c.area) + " " + std::to_string(c.value));
    SerialArea area = AreaOf(c.area);
    std::vector<uint8_t> out(area.size, 0x5A);
    bool fits = EncodeSerial(c.value, area, out);
    EXPECT_EQ(fits, !c.bytes.empty());
    EXPECT_EQ(out, fits ? c.bytes : std::vector<uint8_t>(area.size, 0x5A));
  }
}

TEST(SerialNumberTest, NamesAndSizesComeFromOneTable) {
  EXPECT_EQ(SerialFormatNames(), "le|be|bcd-le|bcd-be|dec|hex");
  for (SerialFormat f : {SerialFormat::kLe, SerialFormat::kBe, SerialFormat::kBcdLe,
                         SerialFormat::kBcdBe, SerialFormat::kDec, SerialFormat::kHex}) {
    EXPECT_EQ(SerialFormatNamed(SerialFormatName(f)), f);
    // The most bytes hold every 64-bit number.
    SerialArea area{0, MaxSerialSize(f), f};
    std::vector<uint8_t> out(area.size);
    EXPECT_TRUE(EncodeSerial(UINT64_MAX, area, out)) << SerialFormatName(f);
  }
  EXPECT_FALSE(SerialFormatNamed("bcd"));
}

}  // namespace
