// What a file's name says about the image in it: the extensions of Intel HEX and
// S-record load files, shared by chipput's decision and chipget's output.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

enum class LoadFileKind : uint8_t { kNone, kIntel, kMotorola };

// .hex .ihx .ihex .mcs .h86 are Intel HEX, .srec .s19 .s28 .s37 .mot S-records, in any
// case; every other name is kNone.
LoadFileKind LoadFileKindOfName(std::string_view name);
// Those extensions, lower case with their dot, Intel's first.
std::vector<std::string_view> LoadFileExtensions();
// The S-record data type a dump's name asks for: S2 (24-bit addresses) for .s28, S3
// (32-bit) for .s37, S1 for any other name.
int SRecordDataType(std::string_view name);
