// Binaries and archives told by their first bytes: files a build or a download leaves that
// are no ROM image, whatever they are named. A raw image may start with any bytes, so only
// a whole signature counts, its header's own fields agreeing with it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// How an image is got out of such a file.
enum class ImageRemedy {
  kObjcopy,     // an executable or object: its toolchain's objcopy makes a load file of it
  kDecompress,  // one compressed stream: its tool writes the bytes to a pipe
  kUnpack,      // an archive of files: unpack it and name the image among them
};

struct BinaryKind {
  std::string_view what;  // as a message names it: "an ELF object"
  ImageRemedy remedy;
  std::string_view tool;  // the command that gets at the image, without the file's name
};

// The kind whose whole signature `content` starts with, null for none.
const BinaryKind* BinaryKindOf(std::span<const uint8_t> content);
