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

// "tool: N bytes, sum 0x1234, CRC-32 0x89ABCDEF" on standard error.
void ReportChecksums(std::span<const uint8_t> bytes);
