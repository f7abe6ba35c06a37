// Fuzzes chipput's image load with files of any content and size: nothing is read past
// the image buffer, and every raw size gets the verdict its chip calls for.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <span>
#include <string>

#include "core/frame.h"
#include "core/image_buffer.h"
#include "image/load_file.h"
#include "write/image_file.h"

namespace {

std::string ImagePath() {
  static std::string path = [] {
    char dir[] = "/tmp/lptburn-fuzz-XXXXXX";
    return std::string(mkdtemp(dir)) + "/image.bin";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fopen(ImagePath().c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) fwrite(data, 1, size, f);
  fclose(f);
  const ChipTypeRow& chip = kChipTypes[size % std::size(kChipTypes)];
  ThisTool = ToolKind::kChipPut;
  ChipSize = chip.size;
  ChipType = chip.name;

  ImageVerdict verdict = ReadImageFile(ImagePath());
  // A load file has rules of its own, fuzzed apart, and text is refused; here either must
  // come out as one of its own verdicts.
  if (DecideShape(std::span<const uint8_t>(data, size), ImagePath()) != FileShape::kRaw) {
    if (verdict == ImageVerdict::kTooLarge) abort();
    return 0;
  }
  ImageVerdict expected = size == 0         ? ImageVerdict::kEmpty
                          : size > ChipSize ? ImageVerdict::kTooLarge
                                            : ImageVerdict::kAccepted;
  if (verdict != expected) abort();
  if (verdict == ImageVerdict::kAccepted && std::memcmp(ImageBuffer, data, size) != 0) abort();
  return 0;
}
