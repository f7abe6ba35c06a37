// Load files as assemblers and linkers write them: Intel HEX and Motorola S-records, read
// strictly, and the decision whether a file is one. A load file is either burned exactly
// as its records say or refused at its first bad line; it is never burned as raw bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "image/image_format.h"

// What chipput makes of a file under --format=auto.
enum class FileShape {
  kRaw,       // the chip's bytes
  kLoadFile,  // records, to be decoded
  kText,      // printable text without a single record: refused, almost never a ROM
  kWideText,  // UTF-16 or UTF-32 text: refused, to be converted first
  kBinary,    // an executable, a compressed stream or an archive: refused, no image yet
};
// By content, then by name: a record on the first line that holds anything (after a
// UTF-8 BOM, blank lines and blanks), a load file's extension, or printable text (lines of
// printable ASCII or UTF-8, tabs, one final Ctrl-Z) with a record on any line make a load
// file; so do whole lines that are good records (checksum and all) in a file that is no
// printable text, when the rest is 8-bit text (a Latin-1 comment) or they make up most of
// the file. `name` may be empty (standard input).
// Before all that come the whole signature of a binary or an archive (binary_signature.h),
// whatever the name, then UTF-16 and UTF-32 text: with a byte order mark and text after
// it, or without one when every character is ASCII.
FileShape DecideShape(std::span<const uint8_t> content, std::string_view name);
// How the table tells a record line (blanks around it taken off) of each load format.
bool StartsIntelRecord(std::string_view line);
bool StartsSRecord(std::string_view line);
// For kWideText: what the file is, how to convert it and how to burn it as it is, one
// line; `name` as typed, "-" for standard input, `type` the chip's.
std::string WideTextRefusal(std::span<const uint8_t> content, std::string_view name,
                            std::string_view type);
// For kBinary: what the file is, how to get an image out of it and how to burn it as it is,
// one line; `name` and `type` as for WideTextRefusal.
std::string BinaryRefusal(std::span<const uint8_t> content, std::string_view name,
                          std::string_view type);

struct LoadTarget {
  uint32_t chip_size = 0;
  bool base_given = false;  // --base: chip address 0 is the file's address `base`
  uint32_t base = 0;
  ImageFormat kind = ImageFormat::kAuto;  // --format=ihex|srec; kAuto takes either
  std::string_view name;  // as typed, "-" for standard input; goes into the messages
  std::string_view type;  // the chip type text
};

struct LoadResult {
  enum class Kind { kImage, kBadLine, kBeyondChip };
  Kind kind = Kind::kImage;
  uint32_t size = 0;    // highest chip address + 1; 0 for a file without data
  std::string message;  // for a refusal: what is wrong and what to do, one line
};

// Decodes the whole of `text` into `image`, filled with 0xFF first so gaps stay erased.
// Nothing is written to `image` beyond the chip; a file with data outside the chip's
// window is refused, naming the ranges.
LoadResult DecodeLoadFile(std::span<const uint8_t> text, std::span<uint8_t> image,
                          const LoadTarget& target);
