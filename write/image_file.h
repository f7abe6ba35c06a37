// chipput's image: the file named on the command line (or the pipe it comes down), read
// once into ImageBuffer and judged against the chip before any programmer line moves.
#pragma once

#include <cstdint>
#include <string_view>

// Bytes in the image file; the passes handle addresses 0 to ImageSize - 1.
extern int32_t ImageSize;

enum class ImageVerdict {
  kAccepted,
  kShortRead,
  kEmpty,
  kTooLarge,     // larger than the chip, its size in Writing.image_bytes
  kBadLoadFile,  // refused with a line of its own, in Writing.load_file_refusal: a bad load file,
                 // data beyond the chip, text without records, a pipe without end
};
// Reads the image into ImageBuffer (never more than it holds) and judges it against
// ChipSize; writes nothing to the console and never ends the tool (file errors aside,
// which stop it as everywhere, and a break while a pipe keeps it waiting). A regular file
// is the one the frame's presence test opened, when it did, and is read once; a pipe, FIFO
// or standard input ("-") is read to its end first. The format is --format's, or decided
// from that one reading by content and name: a raw image is taken as it is; an Intel HEX
// or S-record file is decoded whole.
ImageVerdict ReadImageFile(std::string_view name);

// ReadImageFile on argument 1, and the end with the chip's own text for any image it does
// not accept.
void LoadImage();
