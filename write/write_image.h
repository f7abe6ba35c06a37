// chipput's operation: load the image, program it byte by byte, verify it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Bytes in the image file; the passes handle addresses 0 to ImageSize - 1.
extern int32_t ImageSize;

[[noreturn]] void WriteImage();

enum class ImageVerdict {
  kAccepted,
  kOutOfRange,
  kShortRead,
  kEmpty,
  kTooLarge,
  kBadLoadFile,  // a load file with a bad line or data beyond the chip
};
// Opens, measures and reads the image into ImageBuffer (never more than it holds), and
// judges it against ChipSize; writes nothing to the console and never ends the tool
// (file errors aside, which stop it as everywhere). A raw image is read as it is; an
// Intel HEX or S-record file is decoded whole first, and its refusal, if any, is in
// Writing.load_file_refusal.
ImageVerdict ReadImageFile(std::string_view name);

// The progress field of the programming pass: address, percentage, "%", ten backspaces.
void ShowProgress(uint16_t address);
