// Fuzzes the load-file decision and reader: any bytes, under any chip, --base and
// --format, either decode into the chip's buffer, never past the chip, or are refused
// with a one-line message and nothing left in the buffer.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "image/load_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the setting: chip, --base or not, --format.
  constexpr uint32_t kChips[] = {8192, 16384, 32768};
  constexpr uint32_t kBases[] = {0x0000, 0x8000, 0xE000, 0x10000};
  uint8_t pick = data[0];
  LoadTarget target;
  target.chip_size = kChips[pick % 3];
  target.base_given = (pick & 0x04) != 0;
  target.base = kBases[(pick >> 3) & 3];
  constexpr ImageFormat kKinds[] = {ImageFormat::kAuto, ImageFormat::kIhex, ImageFormat::kSrec};
  target.kind = kKinds[(pick >> 5) % 3];
  target.name = (pick & 0x80) != 0 ? "-" : "fuzz.hex";
  target.type = "27256";
  std::span<const uint8_t> text(data + 1, size - 1);
  (void)DecideShape(text, (pick & 0x40) != 0 ? "fuzz.s19" : "");

  std::vector<uint8_t> image(32768, 0x00);
  LoadResult r = DecodeLoadFile(text, image, target);
  for (uint32_t a = target.chip_size; a < image.size(); ++a) {
    if (image[a] != 0xFF) abort();
  }
  if (r.kind == LoadResult::Kind::kImage && r.size > target.chip_size) abort();
  if (r.kind != LoadResult::Kind::kImage) {
    if (r.message.empty() || r.message.find('\n') != std::string::npos) abort();
    for (uint8_t b : image) {
      if (b != 0xFF) abort();
    }
  }
  return 0;
}
