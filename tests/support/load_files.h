// Intel HEX and S-record files written for tests, record by record, as an assembler would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Block {
  uint32_t address;
  std::vector<uint8_t> bytes;
};

// One record line with its length and checksum, ending in CR LF: Intel HEX of `type` at
// `offset`, or S-record `type` ('0'-'9') with `fields` (address, then data or count).
std::string IntelRecord(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data);
std::string SRecord(char type, const std::vector<uint8_t>& fields);

// Data records of at most 16 bytes, an extended linear address record where the upper
// half changes, then the end record; lines end in CR LF.
std::string IntelHex(const std::vector<Block>& blocks);
// S1 records (S2 above 64 KiB) of at most 16 bytes after an S0 header, then S9.
std::string SRecords(const std::vector<Block>& blocks);
