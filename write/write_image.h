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
  kBadLoadFile,  // refused with a line of its own, in Writing.load_file_refusal: a bad load file,
                 // data beyond the chip, text without records, a pipe without end
};
// Opens, measures and reads the image into ImageBuffer (never more than it holds), and
// judges it against ChipSize; writes nothing to the console and never ends the tool
// (file errors aside, which stop it as everywhere, and a break while a pipe keeps it
// waiting). A pipe, FIFO or standard input ("-") is read to its end first. The format
// is --format's, or decided by content and name: a raw image is read as it always was;
// an Intel HEX or S-record file is decoded whole.
ImageVerdict ReadImageFile(std::string_view name);

// The progress field of the programming pass: address, percentage, "%", ten backspaces.
void ShowProgress(uint16_t address);
