// Fuzzes the load-file reader: any bytes either decode into the chip's buffer, never past
// the chip, or are refused with a one-line message.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "write/load_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint32_t kChip = 8192;
  std::vector<uint8_t> image(32768, 0x00);
  std::span<const uint8_t> text(data, size);
  bool record = StartsWithRecord(text);
  LoadResult r = DecodeLoadFile(text, image, kChip, "fuzz.hex", "2764");
  for (uint32_t a = kChip; a < image.size(); ++a) {
    if (image[a] != 0xFF) abort();
  }
  if (r.kind == LoadResult::Kind::kImage && r.size > kChip) abort();
  if (r.kind != LoadResult::Kind::kImage &&
      (r.message.empty() || r.message.find('\n') != std::string::npos)) {
    abort();
  }
  (void)record;
  return 0;
}
