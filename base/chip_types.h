// The EPROM types the tools take, one row each: the name on the command line and in a sim:
// descriptor, the size, how the high address lines reach the chip, and the list the
// refusals and --help print. A new type is a new row here (see ARCHITECTURE.md).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Wide: lines 0 to 2 carry address bits 12 to 14 (27256). Narrow: lines 0 and 1 carry
// bits 12 and 13 (27128, 2764), line 2 being the program pin.
enum class AddressForm : uint8_t { kWide, kNarrow };

// The programmer's counter gives the low 12 address bits; the lines above select a page.
inline constexpr uint32_t kChipPageSize = 4096;

struct ChipTypeRow {
  std::string_view name;
  uint32_t size;  // a type past 32 KiB is a row too, where a programmer has the lines for it
  AddressForm form;

  constexpr uint32_t Pages() const { return size / kChipPageSize; }
  constexpr uint32_t KiB() const { return size / 1024u; }
  // The chip's own address bits: a narrow chip has no pin for the page lines above them.
  constexpr uint32_t AddressMask() const { return size - 1u; }
  // A wide chip takes its program pulse on CE_N, a narrow one on the program pin.
  constexpr bool PulsesOnCe() const { return form == AddressForm::kWide; }
};

inline constexpr ChipTypeRow kChipTypes[] = {
    {"27256", 32768, AddressForm::kWide},
    {"27128", 16384, AddressForm::kNarrow},
    {"2764", 8192, AddressForm::kNarrow},
};

constexpr uint32_t LargestChipSize() {
  uint32_t largest = 0;
  for (const ChipTypeRow& row : kChipTypes) largest = row.size > largest ? row.size : largest;
  return largest;
}

// The row whose name is `name` exactly (no trimming, no case folding); nullptr for none.
constexpr const ChipTypeRow* FindChipType(std::string_view name) {
  for (const ChipTypeRow& row : kChipTypes) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// The names of `rows` (the table, or a test's) as a list: "27256, 27128 or 2764"; with sizes,
// "27256 (32 KiB), ...".
inline std::string ChipTypeListOf(std::span<const ChipTypeRow> rows, bool with_sizes = false) {
  std::string list;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) list += i + 1 == rows.size() ? " or " : ", ";
    list += rows[i].name;
    if (with_sizes) list += " (" + std::to_string(rows[i].KiB()) + " KiB)";
  }
  return list;
}
inline std::string ChipTypeList(bool with_sizes = false) {
  return ChipTypeListOf(kChipTypes, with_sizes);
}

// Whether this programmer can address `row`: its size whole pages of the counter, its page
// lines among the three the programmer has (two in the narrow form, whose third line is
// the program pin).
constexpr bool FitsTheProgrammer(const ChipTypeRow& row) {
  constexpr uint32_t kWidePages = 8;
  constexpr uint32_t kNarrowPages = 4;
  if (row.size % kChipPageSize != 0) return false;
  return row.Pages() <= (row.form == AddressForm::kWide ? kWidePages : kNarrowPages);
}

static_assert([] {
  for (const ChipTypeRow& row : kChipTypes) {
    if (!FitsTheProgrammer(row)) return false;
  }
  return true;
}());
