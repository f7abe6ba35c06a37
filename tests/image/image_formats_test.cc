// The format table: each row's writer and reader agree, and its facts hold together.
#include "image/image_formats.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// What a row writes, its reader reads back as the same bytes, under its own name and
// under auto.
TEST(ImageFormatsTest, EachRowReadsBackWhatItWrites) {
  const std::vector<uint8_t> chip = FixtureBytes(8192);
  for (const ImageFormatRow& row : kImageFormats) {
    SCOPED_TRACE(row.name);
    for (const FormatExtension& e : row.extensions) {
      const std::string name = "dump" + std::string(e.text);
      std::string text = row.write(chip, name, "chipget 2764");
      std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
      for (ImageFormat kind : {row.format, ImageFormat::kAuto}) {
        std::vector<uint8_t> image(8192, 0);
        LoadTarget target{8192, false, 0, kind, name, "2764"};
        LoadResult r = row.read(bytes, image, target);
        EXPECT_EQ(r.kind, LoadResult::Kind::kImage) << name << ": " << r.message;
        EXPECT_EQ(r.size, 8192u) << name;
        EXPECT_EQ(image, chip) << name;
      }
      if (row.starts_record == nullptr) continue;
      EXPECT_EQ(&LoadFormatOf(bytes, ""), &row) << name;
      EXPECT_EQ(FormatOfLine(text.substr(0, text.find('\n'))), &row) << name;
    }
  }
}

// Names and extensions are each one row's, lower case with their dot, and only raw has no
// way to recognise a line.
TEST(ImageFormatsTest, NamesAndExtensionsBelongToOneRowEach) {
  std::set<std::string_view> names = {kAutoFormatName};
  std::set<std::string_view> extensions;
  for (const ImageFormatRow& row : kImageFormats) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_EQ(FormatNamed(row.name), &row);
    EXPECT_EQ(FormatRow(row.format), &row);
    EXPECT_EQ(row.starts_record == nullptr, row.format == ImageFormat::kRaw) << row.name;
    EXPECT_FALSE(row.extensions.empty()) << row.name;
    for (const FormatExtension& e : row.extensions) {
      EXPECT_TRUE(extensions.insert(e.text).second) << e.text;
      EXPECT_EQ(e.text.front(), '.');
      for (char c : e.text) EXPECT_FALSE(c >= 'A' && c <= 'Z') << e.text;
      EXPECT_EQ(FormatOfName("dir/rom" + std::string(e.text)), row.format) << e.text;
    }
  }
  EXPECT_EQ(FormatNamed(kAutoFormatName), nullptr);
  EXPECT_EQ(std::string_view(kFormatChoices.data()), "auto|raw|ihex|srec");
  EXPECT_EQ(FormatChoiceList(), "auto, raw, ihex or srec");
  EXPECT_EQ(FormatOfName("rom.txt"), ImageFormat::kRaw);
  EXPECT_EQ(FormatOfName(".hex"), ImageFormat::kRaw);  // a hidden file's name
}

}  // namespace
