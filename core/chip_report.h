// The English lines that say where a chip failed and what it held, and the checksums a
// finished run ends with.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// HexAddress and HexByte, which the lines here write with.
#include "pc/end/message.h"

// The 16-bit sum of the bytes, as EPROM labels carry it.
uint16_t ByteSum(std::span<const uint8_t> bytes);
// CRC-32 as zlib, crc32(1) and rhash compute it for a file of these bytes.
uint32_t Crc32(std::span<const uint8_t> bytes);

// The figures a label and a log give for some bytes.
struct ByteSums {
  uint32_t size = 0;
  uint16_t sum16 = 0;
  uint32_t crc32 = 0;
  bool operator==(const ByteSums&) const = default;
};
ByteSums SumsOf(std::span<const uint8_t> bytes);

// "tool: chip sum 0x1234, CRC-32 0x89ABCDEF (all 32768 bytes)" on standard error: every byte
// of the chip, as a label shows it, whichever tool read it. With `image` (chipput's range,
// shorter than the chip) the line goes on "; image 0x0000-0x0047 alone: sum 0x25BB, CRC-32
// 0x01234567", so neither is taken for the other. With `chip` empty (not read whole) the
// image's line alone.
void ReportChipSum(std::span<const uint8_t> chip, std::span<const uint8_t> image = {});
