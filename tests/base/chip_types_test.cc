// The chip table's facts widen with a row: a type past 32 KiB is a row of the same struct,
// even where this programmer has no line for it.
#include "base/chip_types.h"

#include <gtest/gtest.h>

namespace {

// A made-up 64 KiB type in the wide form: sixteen pages, one line (A15) more than the
// programmer has.
constexpr ChipTypeRow k27512{"27512", 65536, AddressForm::kWide};
constexpr ChipTypeRow kWithLargeRow[] = {k27512, kChipTypes[0], kChipTypes[2]};

static_assert(k27512.size == 65536 && k27512.KiB() == 64 && k27512.Pages() == 16);
static_assert(k27512.AddressMask() == 0xFFFF && k27512.PulsesOnCe());
static_assert(!FitsTheProgrammer(k27512), "the programmer has three page lines, not four");

TEST(ChipTypesTest, ALargerRowListsAsTheOthersDo) {
  EXPECT_EQ(ChipTypeListOf(kWithLargeRow), "27512, 27256 or 2764");
  EXPECT_EQ(ChipTypeListOf(kWithLargeRow, true), "27512 (64 KiB), 27256 (32 KiB) or 2764 (8 KiB)");
  EXPECT_EQ(ChipTypeList(true), "27256 (32 KiB), 27128 (16 KiB) or 2764 (8 KiB)");
}

TEST(ChipTypesTest, TheProgrammerFitsWholePagesOnItsLines) {
  struct Case {
    ChipTypeRow row;
    bool fits;
  } cases[] = {
      {{"wide 32 KiB", 32768, AddressForm::kWide}, true},
      {{"narrow 16 KiB", 16384, AddressForm::kNarrow}, true},
      {{"narrow 32 KiB", 32768, AddressForm::kNarrow}, false},  // its third line is the pin
      {{"half a page", 2048, AddressForm::kNarrow}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitsTheProgrammer(c.row), c.fits) << c.row.name;
  }
  for (const ChipTypeRow& row : kChipTypes) EXPECT_TRUE(FitsTheProgrammer(row)) << row.name;
}

}  // namespace
