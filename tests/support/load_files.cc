// Test load files.
#include "tests/support/load_files.h"

#include <algorithm>
#include <cstdio>

namespace {

// Builds the text of load files for tests. Record turns a byte list into one line: start
// character, two uppercase hex digits for each byte, checksum, CR LF. Its callers put the length
// first in that list, and the S-record ones insert the type digit afterwards, so that it stays out
// of the sum. IntelHex and SRecords cut whole blocks into such lines and add the closing record.
std::string Record(char start, const std::vector<uint8_t>& bytes, bool ones_complement) {
  unsigned sum = 0;
  std::string line(1, start);
  char hex[3];
  for (uint8_t b : bytes) {
    sum += b;
    snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
  }
  // The check makes an Intel HEX line add up to 0 modulo 256 and an S-record to 0xFF: 02 00 00 04
  // 00 01 sums to 7 and gets F9, while 03 00 00 sums to 3 and gets FC.
  uint8_t check = ones_complement ? static_cast<uint8_t>(~sum) : static_cast<uint8_t>(-sum);
  snprintf(hex, sizeof hex, "%02X", check);
  return line + hex + "\r\n";
}

}  // namespace

std::string IntelRecord(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> r = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(offset >> 8),
                            static_cast<uint8_t>(offset), type};
  r.insert(r.end(), data.begin(), data.end());
  return Record(':', r, false);
}

std::string SRecord(char type, const std::vector<uint8_t>& fields) {
  // An S-record's length counts the checksum too, so three field bytes give 04.
  std::vector<uint8_t> r = {static_cast<uint8_t>(fields.size() + 1)};
  r.insert(r.end(), fields.begin(), fields.end());
  std::string line = Record('S', r, true);
  line.insert(1, 1, type);
  return line;
}

std::string IntelHex(const std::vector<Block>& blocks) {
  std::string text;
  // Kept across blocks, so a new block in the same upper half gets no address record, nor does a
  // first block below 64 KiB.
  uint32_t upper = 0;
  for (const Block& b : blocks) {
    for (size_t i = 0; i < b.bytes.size(); i += 16) {
      uint32_t a = b.address + static_cast<uint32_t>(i);
      if ((a >> 16) != upper) {
        upper = a >> 16;
        text +=
            Record(':', {2, 0, 0, 4, static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)},
                   false);
      }
      size_t n = std::min<size_t>(16, b.bytes.size() - i);
      std::vector<uint8_t> r = {static_cast<uint8_t>(n), static_cast<uint8_t>(a >> 8),
                                static_cast<uint8_t>(a), 0};
      r.insert(r.end(), b.bytes.begin() + static_cast<long>(i),
               b.bytes.begin() + static_cast<long>(i + n));
      text += Record(':', r, false);
    }
  }
  return text + ":00000001FF\r\n";
}

std::string SRecords(const std::vector<Block>& blocks) {
  std::string text = Record('S', {0x06, 0x00, 0x00, 'H', 'D', 'R'}, true);
  text.insert(1, "0");
  for (const Block& b : blocks) {
    for (size_t i = 0; i < b.bytes.size(); i += 16) {
      uint32_t a = b.address + static_cast<uint32_t>(i);
      size_t n = std::min<size_t>(16, b.bytes.size() - i);
      // Judged by the end of the record: 16 bytes at 0xFFF0 end at exactly 0x10000 and stay S1, at
      // 0xFFF8 they become S2.
      bool wide = a + n > 0x10000;
      std::vector<uint8_t> r = {static_cast<uint8_t>(n + (wide ? 4 : 3))};
      if (wide) r.push_back(static_cast<uint8_t>(a >> 16));
      r.push_back(static_cast<uint8_t>(a >> 8));
      r.push_back(static_cast<uint8_t>(a));
      r.insert(r.end(), b.bytes.begin() + static_cast<long>(i),
               b.bytes.begin() + static_cast<long>(i + n));
      std::string line = Record('S', r, true);
      line.insert(1, wide ? "2" : "1");
      text += line;
    }
  }
  std::string end = Record('S', {0x03, 0x00, 0x00}, true);
  end.insert(1, "9");
  return text + end;
}
