// The English lines that say where a chip failed and what it held, and the checksums a
// finished run ends with.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// "0x0123" and "0x5A", as the lines write addresses and bytes.
std::string HexAddress(uint16_t address);
std::string HexByte(uint8_t value);

// The 16-bit sum of the bytes, as EPROM labels carry it.
uint16_t ByteSum(std::span<const uint8_t> bytes);
// CRC-32 as zlib, crc32(1) and rhash compute it for a file of these bytes.
uint32_t Crc32(std::span<const uint8_t> bytes);

// "tool: N bytes, sum 0x1234, CRC-32 0x89ABCDEF" on standard error.
void ReportChecksums(std::span<const uint8_t> bytes);
