// Serial numbers' forms in a chip.
#include "core/serial_number.h"

#include <array>
#include <vector>

namespace {

struct FormatRow {
  SerialFormat format;
  std::string_view name;
  uint32_t max_size;
};

// A 64-bit number has 20 decimal digits and 16 hex ones: binary takes 8 bytes, BCD 10
// (two digits each).
constexpr std::array<FormatRow, 6> kFormats = {{{SerialFormat::kLe, "le", 8},
                                                {SerialFormat::kBe, "be", 8},
                                                {SerialFormat::kBcdLe, "bcd-le", 10},
                                                {SerialFormat::kBcdBe, "bcd-be", 10},
                                                {SerialFormat::kDec, "dec", 20},
                                                {SerialFormat::kHex, "hex", 16}}};

const FormatRow& RowOf(SerialFormat format) {
  for (const FormatRow& row : kFormats) {
    if (row.format == format) return row;
  }
  return kFormats[0];
}

// The digits of `value` in `base`, least significant first, in `count` places: false
// when it needs more.
bool DigitsOf(uint64_t value, uint32_t base, uint32_t count, std::vector<uint8_t>& digits) {
  digits.assign(count, 0);
  for (uint32_t i = 0; i < count; ++i) {
    digits[i] = static_cast<uint8_t>(value % base);
    value /= base;
  }
  return value == 0;
}

}  // namespace

std::string_view SerialFormatName(SerialFormat format) { return RowOf(format).name; }

std::string SerialFormatNames() {
  std::string names;
  for (const FormatRow& row : kFormats) names += (names.empty() ? "" : "|") + std::string(row.name);
  return names;
}

uint32_t MaxSerialSize(SerialFormat format) { return RowOf(format).max_size; }

std::optional<SerialFormat> SerialFormatNamed(std::string_view name) {
  for (const FormatRow& row : kFormats) {
    if (row.name == name) return row.format;
  }
  return std::nullopt;
}

bool EncodeSerial(uint64_t value, const SerialArea& area, std::span<uint8_t> out) {
  const uint32_t n = area.size;
  std::vector<uint8_t> digits;
  std::vector<uint8_t> bytes(n);
  switch (area.format) {
    case SerialFormat::kLe:
    case SerialFormat::kBe:
      if (!DigitsOf(value, 256, n, digits)) return false;
      bytes = digits;
      break;
    case SerialFormat::kBcdLe:
    case SerialFormat::kBcdBe:
      if (!DigitsOf(value, 10, 2 * n, digits)) return false;
      for (uint32_t i = 0; i < n; ++i) {
        const size_t low = 2 * static_cast<size_t>(i);
        bytes[i] = static_cast<uint8_t>(digits[low + 1] << 4 | digits[low]);
      }
      break;
    case SerialFormat::kDec:
    case SerialFormat::kHex: {
      const uint32_t base = area.format == SerialFormat::kDec ? 10 : 16;
      if (!DigitsOf(value, base, n, digits)) return false;
      // ASCII reads from its most significant digit, zero-padded to the area.
      for (uint32_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>("0123456789ABCDEF"[digits[n - 1 - i]]);
      break;
    }
  }
  // Binary and BCD were built least significant byte first.
  if (area.format == SerialFormat::kBe || area.format == SerialFormat::kBcdBe) {
    for (uint32_t i = 0; i < n; ++i) out[i] = bytes[n - 1 - i];
  } else {
    for (uint32_t i = 0; i < n; ++i) out[i] = bytes[i];
  }
  return true;
}
