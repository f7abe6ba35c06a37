// Load file reader.
//
//   Intel HEX   :LLAAAATT<data>CC        LL data bytes; the checksum makes all bytes sum
//                                        to 0. TT 00 data, 01 end, 02 segment base
//                                        (x 16), 03 start, 04 linear base (<< 16), 05 start
//   S-records   S<t>LL<address><data>CC  LL bytes follow; the checksum makes all bytes
//                                        from LL on sum to 0xFF. S0 header, S1/S2/S3 data
//                                        with 2/3/4 address bytes, S5/S6 record count,
//                                        S7/S8/S9 end with 4/3/2 address bytes
#include "write/load_file.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Decodes a load file in one pass over its lines. Each line's hex digits become a byte vector led
// by the length field, and its shape is checked before the decoder picks out type, address and
// data. The first record sets the format the rest must keep. Data past the chip is left out of the
// image but its range is remembered, so that refusal comes after the last line and a bad line
// takes precedence over it. The image counts only when the result is kImage.
constexpr uint8_t kErased = 0xFF;
constexpr uint8_t kCtrlZ = 0x1A;

enum class Format { kNone, kIntel, kMotorola };

int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes of a line's hex digits; false when a character is not a hex digit or the
// count is odd.
bool HexBytes(std::string_view digits, std::vector<uint8_t>& out) {
  // The decoder reuses one vector from line to line, so it must start empty; after a false return
  // it may hold part of a line.
  out.clear();
  if (digits.size() % 2 != 0) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    int hi = HexDigit(static_cast<uint8_t>(digits[i]));
    int lo = HexDigit(static_cast<uint8_t>(digits[i + 1]));
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

// Address bytes of an S-record type, 0 for a type that does not exist.
int MotorolaAddressBytes(char type) {
  switch (type) {
    case '0':
    case '1':
    case '5':
    case '9':
      return 2;
    case '2':
    case '6':
    case '8':
      return 3;
    case '3':
    case '7':
      return 4;
    default:
      return 0;
  }
}

// A record's syntax: its kind, and whether its length field matches the line.
Format WellFormed(std::string_view line, std::vector<uint8_t>& bytes) {
  // A record without data has five bytes (length, two of address, type, checksum), hence 11
  // characters with the colon. An LL of 0x10 needs 21 bytes.
  if (line.size() >= 11 && line[0] == ':' && HexBytes(line.substr(1), bytes) &&
      bytes.size() == static_cast<size_t>(bytes[0]) + 5) {
    return Format::kIntel;
  }
  // LL counts address, data and checksum but not itself. Its least value, 3 for an S1 record,
  // keeps the decoder's data count from going below zero.
  if (line.size() >= 10 && line[0] == 'S' && MotorolaAddressBytes(line[1]) != 0 &&
      HexBytes(line.substr(2), bytes) && bytes.size() == static_cast<size_t>(bytes[0]) + 1 &&
      bytes[0] >= MotorolaAddressBytes(line[1]) + 1) {
    return Format::kMotorola;
  }
  return Format::kNone;
}

std::string Hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof text, "0x%04llX", static_cast<unsigned long long>(value));
  return text;
}

// The text is a view into the caller's buffer, which must outlive it.
struct Line {
  std::string_view text;
  int number;
};

// Lines without their CR LF or LF.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  int number = 0;
  size_t start = 0;
  // A final LF adds no empty line: "a\n" gives one line, "a\n\n" two.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back({line, ++number});
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

bool StartsWithRecord(std::span<const uint8_t> head) {
  std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  size_t end = text.find('\n');
  if (end == std::string_view::npos) end = text.size();
  std::string_view line = text.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<uint8_t> bytes;
  // The checksum is not tested here, so a first line with a wrong one still counts as a record,
  // and DecodeLoadFile refuses it by line number.
  return WellFormed(line, bytes) != Format::kNone;
}

LoadResult DecodeLoadFile(std::span<const uint8_t> text, std::span<uint8_t> image,
                          uint32_t chip_size, std::string_view name, std::string_view type) {
  std::string_view all(reinterpret_cast<const char*>(text.data()), text.size());
  // A final Ctrl-Z, as CP/M-era tools end a text file, is no line.
  if (!all.empty() && static_cast<uint8_t>(all.back()) == kCtrlZ) all.remove_suffix(1);
  std::vector<Line> lines = SplitLines(all);
  LoadResult result;
  auto bad = [&](int number, const std::string& why) {
    result.kind = LoadResult::Kind::kBadLine;
    result.message = std::string(name) + ": line " + std::to_string(number) + ": " + why +
                     "; the load file is refused, nothing was programmed";
    return result;
  };
  // This comes before any line is checked, so a refused file has already overwritten the image.
  std::fill(image.begin(), image.end(), kErased);
  Format format = Format::kNone;
  bool ended = false;
  // Holds until the next 02 or 04 record replaces it. In 64 bits, 0xFFFF0000 plus an offset and a
  // length cannot wrap back into the chip.
  uint64_t base = 0;
  uint64_t lowest = UINT64_MAX, highest = 0, beyond_low = UINT64_MAX;
  bool any = false;
  std::vector<uint8_t> bytes;
  for (const Line& line : lines) {
    if (line.text.empty()) {
      // Empty lines only after the end record.
      if (!ended) return bad(line.number, "an empty line before the end record");
      continue;
    }
    if (ended) return bad(line.number, "a line after the end record");
    Format f = WellFormed(line.text, bytes);
    if (f == Format::kNone) return bad(line.number, "not a record");
    if (format == Format::kNone) format = f;
    if (f != format) return bad(line.number, "a record of the other kind");
    // The checksum byte is in the sum: the end record :00000001FF adds up to 0x100, whose low byte
    // is 0.
    unsigned sum = 0;
    for (uint8_t b : bytes) sum += b;
    uint64_t address = 0;
    std::span<const uint8_t> data;
    if (f == Format::kIntel) {
      if ((sum & 0xFF) != 0) return bad(line.number, "checksum mismatch");
      uint8_t length = bytes[0];
      uint8_t kind = bytes[3];
      uint32_t offset = static_cast<uint32_t>(bytes[1]) << 8 | bytes[2];
      std::span<const uint8_t> payload(bytes.data() + 4, length);
      // Reads two payload bytes, so it may be called only after the length is known to be 2.
      auto value = [&] { return static_cast<uint32_t>(payload[0]) << 8 | payload[1]; };
      switch (kind) {
        case 0x00:
          address = base + offset;
          data = payload;
          break;
        case 0x01:
          if (length != 0) return bad(line.number, "an end record with data");
          ended = true;
          break;
        case 0x02:
          if (length != 2) return bad(line.number, "a segment address record of a wrong length");
          base = static_cast<uint64_t>(value()) << 4;
          break;
        case 0x04:
          if (length != 2) return bad(line.number, "a linear address record of a wrong length");
          base = static_cast<uint64_t>(value()) << 16;
          break;
        // Start addresses are checked for length and then dropped, since data stays empty.
        case 0x03:
        case 0x05:
          if (length != 4) return bad(line.number, "a start address record of a wrong length");
          break;
        default:
          // Hex pads to four digits, so type 6 gives "0x0006" and the cut leaves "06".
          return bad(line.number, "an unknown record type " + Hex(kind).substr(4));
      }
    } else {
      if ((sum & 0xFF) != 0xFF) return bad(line.number, "checksum mismatch");
      char kind = line.text[1];
      int width = MotorolaAddressBytes(kind);
      for (int i = 0; i < width; ++i) address = address << 8 | bytes[1 + i];
      size_t count = bytes[0] - width - 1;
      if (kind == '1' || kind == '2' || kind == '3') {
        data = std::span<const uint8_t>(bytes.data() + 1 + width, count);
      } else if (kind >= '7') {
        ended = true;
      }
    }
    // Records without data stop here; at address 0 the subtraction below would wrap.
    if (data.empty()) continue;
    any = true;
    uint64_t last = address + data.size() - 1;
    lowest = std::min(lowest, address);
    highest = std::max(highest, last);
    // A record may straddle the chip's end: 16 bytes at 0x7FF8 in a 0x8000-byte chip set this to
    // 0x8000, not 0x7FF8.
    if (last >= chip_size)
      beyond_low = std::min(beyond_low, std::max<uint64_t>(address, chip_size));
    for (size_t i = 0; i < data.size(); ++i) {
      // Where records overlap, the later one wins.
      if (address + i < chip_size && address + i < image.size()) image[address + i] = data[i];
    }
  }
  if (!ended) {
    return bad(lines.empty() ? 1 : lines.back().number + 1, "the end record is missing");
  }
  if (beyond_low != UINT64_MAX) {
    result.kind = LoadResult::Kind::kBeyondChip;
    std::string kind = format == Format::kIntel ? "-intel" : "-motorola";
    // Moving helps only if the whole span fits: 0x8000-0xFFFF spans 0x7FFF, so it fits a
    // 0x8000-byte chip once lowered by 0x8000.
    std::string move = highest - lowest < chip_size
                           ? "; move them with srec_cat " + std::string(name) + " " + kind +
                                 " -offset -" + Hex(lowest) + " -o moved" +
                                 (format == Format::kIntel ? ".hex " : ".s19 ") + kind
                           : "; the file holds more than the chip takes";
    result.message = std::string(name) + ": bytes at " + Hex(beyond_low) + "-" + Hex(highest) +
                     " lie beyond the " + std::string(type) + " (0x0000-" + Hex(chip_size - 1) +
                     ")" + move + "; nothing was programmed";
    return result;
  }
  // Gaps below the data count too: 16 bytes at 0x0100 give 0x0110. The flag tells a file without
  // data from one whose only byte is at address 0.
  result.size = any ? static_cast<uint32_t>(highest + 1) : 0;
  return result;
}
