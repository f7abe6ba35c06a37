// Load files as assemblers and linkers write them: Intel HEX and Motorola S-records, read
// strictly. A file whose first line is a well-formed record is a load file; every line must
// then be a record of the same kind with a good checksum, and the last record an end
// record (empty lines and a final Ctrl-Z may follow it). Anything else is a raw image.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Whether `head` (the file's first bytes, a line's worth or more) starts with a record.
bool StartsWithRecord(std::span<const uint8_t> head);

struct LoadResult {
  enum class Kind { kImage, kBadLine, kBeyondChip };
  Kind kind = Kind::kImage;
  uint32_t size = 0;    // highest address + 1; 0 for a file without data
  std::string message;  // for a refusal: what is wrong and what to do, one line
};

// Decodes the whole of `text` into `image`, filled with 0xFF first so gaps stay erased.
// Nothing is written to `image` beyond `chip_size`; a file with data there is refused,
// naming the range. `name` and `type` go into the messages.
LoadResult DecodeLoadFile(std::span<const uint8_t> text, std::span<uint8_t> image,
                          uint32_t chip_size, std::string_view name, std::string_view type);
