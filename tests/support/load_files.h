// Intel HEX and S-record files written for tests, record by record, as an assembler would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Block {
  uint32_t address;
  std::vector<uint8_t> bytes;
};

// Data records of at most 16 bytes, an extended linear address record where the upper
// half changes, then the end record; lines end in CR LF.
std::string IntelHex(const std::vector<Block>& blocks);
// S1 records (S2 above 64 KiB) of at most 16 bytes after an S0 header, then S9.
std::string SRecords(const std::vector<Block>& blocks);
