// The image formats a file may hold: raw bytes, Intel HEX, Motorola S-records. Every fact
// of a format is a row of kImageFormats (image/image_formats.h); this is the name of one.
#pragma once

#include <cstdint>
#include <string_view>

// kAuto: decided by the file's content and name (chipput) or its name (chipget).
enum class ImageFormat : uint8_t { kAuto, kRaw, kIhex, kSrec };

// What the table says of a file's name and a line, for the readers and writers the table
// names (which cannot include it): the format of the name's extension, kRaw when none
// matches; whether any load format recognises the line as its record; the S-record data
// type a name asks for by its extension's note (S2 for .s28, S3 for .s37, else S1).
ImageFormat FormatOfName(std::string_view name);
bool StartsAnyRecord(std::string_view line);
int SRecordDataType(std::string_view name);

// The format a dump goes out in: `forced` unless kAuto, else its name's.
ImageFormat DumpFormat(ImageFormat forced, std::string_view name);
