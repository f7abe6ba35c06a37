// The image formats, one row each: the name --format takes, the extensions a file of it has,
// how a line of it is recognised, its reader and its writer. --format's values, the shell
// completions, chipget's format by a dump's name, chipput's decision and the help texts all
// read this table; a new format is a row and its two functions (see ARCHITECTURE.md).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/dump_text.h"
#include "image/image_format.h"
#include "image/load_file.h"
#include "pc/end/language.h"

struct FormatExtension {
  std::string_view text;       // lower case, with its dot; matched in any case
  const char* note = nullptr;  // what help says beside it ("S2"), or nullptr
};

struct ImageFormatRow {
  ImageFormat format;
  std::string_view name;  // --format's value
  const char* what;       // the format as help names it: a msgid
  std::span<const FormatExtension> extensions;
  // Whether a line (blanks around it taken off) is a record of this format; nullptr for
  // raw, which is what no other format recognises.
  bool (*starts_record)(std::string_view line);
  // The file's text into `image`, as DecodeLoadFile does.
  LoadResult (*read)(std::span<const uint8_t> text, std::span<uint8_t> image,
                     const LoadTarget& target);
  // The chip's bytes as a file of this format; `name` is the file's, `header` what a format
  // with a header line puts there.
  std::string (*write)(std::span<const uint8_t> bytes, std::string_view name,
                       std::string_view header);
};

// Raw bytes: the image is the file, up to the chip's size.
LoadResult ReadRaw(std::span<const uint8_t> text, std::span<uint8_t> image,
                   const LoadTarget& target);
std::string WriteRaw(std::span<const uint8_t> bytes, std::string_view name,
                     std::string_view header);

inline constexpr FormatExtension kRawExtensions[] = {{".bin"}, {".rom"}, {".img"}};
inline constexpr FormatExtension kIntelExtensions[] = {
    {".hex"}, {".ihx"}, {".ihex"}, {".mcs"}, {".h86"}};
inline constexpr FormatExtension kSRecordExtensions[] = {
    {".srec"}, {".s19"}, {".s28", "S2"}, {".s37", "S3"}, {".mot"}};

inline constexpr ImageFormatRow kImageFormats[] = {
    {ImageFormat::kRaw, "raw", MsgidEn("a raw image"), kRawExtensions, nullptr, ReadRaw, WriteRaw},
    {ImageFormat::kIhex, "ihex", MsgidEn("Intel HEX"), kIntelExtensions, StartsIntelRecord,
     DecodeLoadFile, WriteIntelHex},
    {ImageFormat::kSrec, "srec", MsgidEn("S-records"), kSRecordExtensions, StartsSRecord,
     DecodeLoadFile, WriteSRecords},
};

// --format's value as help shows it and the completion offers it: "auto|raw|ihex|srec".
inline constexpr std::string_view kAutoFormatName = "auto";
constexpr size_t FormatChoicesLength() {
  size_t n = kAutoFormatName.size();
  for (const ImageFormatRow& row : kImageFormats) n += 1 + row.name.size();
  return n;
}
inline constexpr auto kFormatChoices = [] {
  std::array<char, FormatChoicesLength() + 1> text{};
  size_t at = 0;
  for (char c : kAutoFormatName) text[at++] = c;
  for (const ImageFormatRow& row : kImageFormats) {
    text[at++] = '|';
    for (char c : row.name) text[at++] = c;
  }
  return text;
}();

// The row of `format` (kAuto has none: nullptr), of --format's value `name` ("auto" has
// none either), of the load format that recognises `line` (nullptr when none does).
const ImageFormatRow* FormatRow(ImageFormat format);
const ImageFormatRow* FormatNamed(std::string_view name);
const ImageFormatRow* FormatOfLine(std::string_view line);
// The table's extension `name` ends in; nullptr for none.
const FormatExtension* ExtensionOf(std::string_view name);

// The load format whose reader takes a file under --format=auto: its first record's, else
// its name's. That reader is told nothing of the format, so a file that mixes the records of
// two formats is refused as such.
const ImageFormatRow& LoadFormatOf(std::span<const uint8_t> content, std::string_view name);

// Every row's extensions, lower case with their dot, in the table's order.
std::vector<std::string_view> ImageExtensions();
// The load formats' extensions alone: a file named so is a load file.
std::vector<std::string_view> LoadFileExtensions();
// --format's choices as a sentence: "auto, raw, ihex or srec".
std::string FormatChoiceList();
