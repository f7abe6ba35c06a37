// Failure details and checksums.
#include "core/chip_report.h"

#include <array>
#include <string>

#include "pc/end/language.h"
#include "pc/end/message.h"

namespace {

// Sums and CRCs the bytes of a chip or image and words them as one message line; the CRC table is
// built at compile time, so each byte costs one lookup.
constexpr uint32_t kCrcPolynomial = 0xEDB88320;  // reflected 0x04C11DB7

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // Bits leave at the low end, as the reflected polynomial needs: 0x80 shifts down to 1 in seven
    // rounds, and the eighth makes entry 0x80 the polynomial itself.
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? kCrcPolynomial ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

uint16_t ByteSum(std::span<const uint8_t> bytes) {
  uint16_t sum = 0;
  // Wraps modulo 0x10000: 32768 bytes of 0xFF sum to 0x7F8000, kept as 0x8000.
  for (uint8_t b : bytes) sum = static_cast<uint16_t>(sum + b);
  return sum;
}

uint32_t Crc32(std::span<const uint8_t> bytes) {
  uint32_t c = 0xFFFFFFFF;
  for (uint8_t b : bytes) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFF;
}

ByteSums SumsOf(std::span<const uint8_t> bytes) {
  return {static_cast<uint32_t>(bytes.size()), ByteSum(bytes), Crc32(bytes)};
}

namespace {

// "image 0x0000-0x0047 alone: sum 0x25BB, CRC-32 0x01234567".
std::string ImageRangeText(std::span<const uint8_t> image) {
  // Needs a non-empty image, since the last address is size less one: 0x48 bytes end at 0x0047.
  return Fill(TrEn("image %s-%s alone: sum %s, CRC-32 %s"),
              {HexAddress(0), HexAddress(static_cast<uint16_t>(image.size() - 1)),
               Hex(ByteSum(image), 4), Hex(Crc32(image), 8)});
}

}  // namespace

void ReportChipSum(std::span<const uint8_t> chip, std::span<const uint8_t> image) {
  if (chip.empty()) {
    PlatformMessage(ImageRangeText(image));
    return;
  }
  std::string line =
      Fill(TrEn("chip sum %s, CRC-32 %s (all %s bytes)"),
           {Hex(ByteSum(chip), 4), Hex(Crc32(chip), 8), std::to_string(chip.size())});
  // An image as long as the chip gets no range of its own.
  if (!image.empty() && image.size() < chip.size()) line += "; " + ImageRangeText(image);
  PlatformMessage(line);
}
