// Dumps as load files.
#include "image/dump_text.h"

#include <cstdio>
#include <vector>

namespace {

// Turns a chip's bytes into Intel HEX or S-record text. Both dumps cut the bytes with Piece, put
// the length and address before each piece, and let Line spell the record in hex with its
// checksum. A piece's offset in the input is its address. The two Write functions give both dumps
// one signature.
constexpr size_t kRecordBytes = 32;

// One record line: its bytes in hex after `start`, the checksum, LF. Intel's checksum
// makes the bytes sum to 0, Motorola's to 0xFF.
std::string Line(std::string_view start, const std::vector<uint8_t>& bytes, bool motorola) {
  std::string line(start);
  char hex[3];
  unsigned sum = 0;
  for (uint8_t b : bytes) {
    snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
    sum += b;
  }
  // Only the sum's low byte counts. Intel's 00 00 00 01 sums to 1 and gets FF; Motorola's 03 00 00
  // sums to 3 and gets FC.
  uint8_t check = motorola ? static_cast<uint8_t>(~sum) : static_cast<uint8_t>(-sum);
  snprintf(hex, sizeof hex, "%02X", check);
  return line + hex + "\n";
}

std::vector<uint8_t> Piece(std::span<const uint8_t> bytes, size_t at) {
  // The last piece is whatever is left: 40 bytes make pieces of 32 and 8.
  std::span<const uint8_t> piece = bytes.subspan(at, std::min(kRecordBytes, bytes.size() - at));
  return {piece.begin(), piece.end()};
}

}  // namespace

std::string IntelHexDump(std::span<const uint8_t> bytes) {
  std::string text;
  for (size_t at = 0; at < bytes.size(); at += kRecordBytes) {
    std::vector<uint8_t> data = Piece(bytes, at);
    std::vector<uint8_t> record = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(at >> 8),
                                   static_cast<uint8_t>(at), 0x00};
    record.insert(record.end(), data.begin(), data.end());
    text += Line(":", record, false);
  }
  return text + ":00000001FF\n";
}

std::string SRecordDump(std::span<const uint8_t> bytes, std::string_view header, int data_type) {
  // S1/S9 carry 2 address bytes, S2/S8 3, S3/S7 4.
  const size_t width = static_cast<size_t>(data_type) + 1;
  const std::string data_start = "S" + std::to_string(data_type);
  const std::string end_start = "S" + std::to_string(10 - data_type);
  // The count byte covers two address bytes, the header and the checksum, so a header may have at
  // most 252 characters.
  std::vector<uint8_t> s0 = {static_cast<uint8_t>(header.size() + 3), 0x00, 0x00};
  s0.insert(s0.end(), header.begin(), header.end());
  std::string text = Line("S0", s0, true);
  size_t records = 0;
  for (size_t at = 0; at < bytes.size(); at += kRecordBytes, ++records) {
    std::vector<uint8_t> data = Piece(bytes, at);
    // A full S1 record counts 32 data bytes, 2 of address and 1 of checksum: 35, written 23.
    std::vector<uint8_t> record = {static_cast<uint8_t>(data.size() + width + 1)};
    // High address byte first: offset 0x0120 in width 2 gives 01, then 20.
    for (size_t i = width; i-- > 0;) record.push_back(static_cast<uint8_t>(at >> (8 * i)));
    record.insert(record.end(), data.begin(), data.end());
    text += Line(data_start, record, true);
  }
  text +=
      Line("S5", {0x03, static_cast<uint8_t>(records >> 8), static_cast<uint8_t>(records)}, true);
  std::vector<uint8_t> end = {static_cast<uint8_t>(width + 1)};
  end.resize(width + 1, 0x00);
  return text + Line(end_start, end, true);
}

std::string WriteIntelHex(std::span<const uint8_t> bytes, std::string_view /*name*/,
                          std::string_view /*header*/) {
  return IntelHexDump(bytes);
}

std::string WriteSRecords(std::span<const uint8_t> bytes, std::string_view name,
                          std::string_view header) {
  return SRecordDump(bytes, header, SRecordDataType(name));
}
