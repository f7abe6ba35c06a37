// A serial number as a chip holds it: where (ADDR:SIZE), in which form (binary or BCD in
// either byte order, ASCII decimal or hex padded to SIZE), and whether a number fits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

enum class SerialFormat : uint8_t { kLe, kBe, kBcdLe, kBcdBe, kDec, kHex };

struct SerialArea {
  uint32_t address = 0;
  uint32_t size = 0;
  SerialFormat format = SerialFormat::kLe;
  bool operator==(const SerialArea&) const = default;
};

// "le", "be", "bcd-le", "bcd-be", "dec", "hex".
std::string_view SerialFormatName(SerialFormat format);
// "le|be|bcd-le|bcd-be|dec|hex", for help and refusals.
std::string SerialFormatNames();
// The most bytes a serial of `format` may take: every number of 64 bits fits in it.
uint32_t MaxSerialSize(SerialFormat format);

// The format of that name; nothing for a name that is none.
std::optional<SerialFormat> SerialFormatNamed(std::string_view name);

// `value` as `area` holds it, written into `out` (area.size bytes); false, with `out`
// untouched, when it does not fit.
bool EncodeSerial(uint64_t value, const SerialArea& area, std::span<uint8_t> out);
