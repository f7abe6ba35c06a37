// Load file reader and the decision whether a file is one.
//
//   Intel HEX   :LLAAAATT<data>CC        LL data bytes; the checksum makes all bytes sum
//                                        to 0. TT 00 data, 01 end, 02 segment base
//                                        (x 16), 03 start, 04 linear base (<< 16), 05 start
//   S-records   S<t>LL<address><data>CC  LL bytes follow; the checksum makes all bytes
//                                        from LL on sum to 0xFF. S0 header, S1/S2/S3 data
//                                        with 2/3/4 address bytes, S5/S6 count of the data
//                                        records so far, S7/S8/S9 end with 4/3/2 address
//                                        bytes
//
// Blank lines and blanks around a line are allowed anywhere, as are CR LF line ends, lower
// case hex digits, a UTF-8 BOM and a final Ctrl-Z; nothing may follow a record on its line.
// An Intel HEX file must end with its end record, since a file cut short would otherwise
// pass. S-record files often have no end record (srec_cat writes none without a start
// address, only its S5/S6 count), so there the last data record must be followed by either:
// a file cut at a line boundary has neither after its last data.
//
// Data after an 02 record lies in its 64 KiB segment: an offset that passes 0xFFFF wraps
// to the segment's start, as Intel's rule and srec_cat have it. After an 04 record, or
// with none, addresses run on.
#include "image/load_file.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/hex_digit.h"
#include "base/shell_word.h"
#include "image/binary_signature.h"
#include "pc/end/language.h"
#include "pc/end/message.h"

namespace {

using base::HexDigit;

constexpr uint8_t kErased = 0xFF;
constexpr char kCtrlZ = 0x1A;
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Outside ranges named in a refusal; more are summed up.
constexpr size_t kRangesShown = 3;
// Text in an 8-bit code page around load-file records holds fewer than one byte in this
// many above ASCII.
constexpr size_t kHighShare = 4;
constexpr const char* kRefused = MsgidEn("; the load file is refused, nothing was programmed");

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string Hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof text, "0x%04llX", static_cast<unsigned long long>(value));
  return text;
}

// The text without a leading BOM and one final Ctrl-Z, as editors and CP/M-era tools
// leave them.
std::string_view Body(std::span<const uint8_t> content) {
  std::string_view all(reinterpret_cast<const char*>(content.data()), content.size());
  if (all.starts_with(kBom)) all.remove_prefix(kBom.size());
  if (!all.empty() && all.back() == kCtrlZ) all.remove_suffix(1);
  return all;
}

struct Line {
  std::string_view text;  // without blanks around it and without its line end
  int number;
};

// Lines end in LF, CR LF or a CR alone, as old Macintosh tools and some terminal
// programs save them.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  int number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    size_t length = end == std::string_view::npos ? std::string_view::npos : end - start;
    lines.push_back({Trim(text.substr(start, length)), ++number});
    if (end == std::string_view::npos) break;
    start = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
  }
  return lines;
}

// A record of any load format the table has.
bool StartsRecord(std::string_view line) { return StartsAnyRecord(line); }

// The length of the well-formed UTF-8 sequence of a non-ASCII character at text[i], 0
// when there is none: a text with letters like š is still text.
size_t Utf8Length(std::string_view text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  uint8_t lead = byte(i);
  size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// Printable bytes that are lines or words. A line end makes them text; without one they
// are text when they are words: a single word of letters (`printf hello >rom.bin`), or
// words with blanks between them (a long line saved without its end). A few printable
// bytes with neither, "147:=@CF", are as likely a tiny ROM as a text.
bool IsPrintableText(std::string_view text) {
  bool lines = text.find_first_of("\r\n") != std::string_view::npos;
  bool blanks = text.find_first_of(" \t") != std::string_view::npos;
  bool letters_only = true;
  for (size_t i = 0; i < text.size();) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    if ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\r' || c == '\n') {
      letters_only = letters_only && (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
      ++i;
      continue;
    }
    size_t length = c >= 0x80 ? Utf8Length(text, i) : 0;
    if (length == 0) return false;
    i += length;
  }
  // A single byte is a one-byte ROM before it is a word.
  constexpr size_t kShortestWord = 2;
  return lines || (text.size() >= kShortestWord && (blanks || letters_only));
}

// A text in 16- or 32-bit code units, as Windows editors save "Unicode" text.
struct WideText {
  const char* encoding = nullptr;  // iconv's name; null when the content is none
  bool bom = false;
};

// The code unit of `width` bytes at `at`.
uint32_t Unit(std::span<const uint8_t> content, size_t at, size_t width, bool big) {
  uint32_t unit = 0;
  for (size_t k = 0; k < width; ++k) {
    unit |= static_cast<uint32_t>(content[at + k]) << (8 * (big ? width - 1 - k : k));
  }
  return unit;
}

// Every unit from `start` on is a character of text (ASCII ones only when `ascii`), and
// one ends a line; UTF-16 surrogates must pair.
bool WideUnitsAreText(std::span<const uint8_t> content, size_t start, size_t width, bool big,
                      bool ascii) {
  // Without a mark, a few bytes with zeros between are as likely a tiny ROM.
  const size_t fewest = ascii ? 8 : 2;
  if ((content.size() - start) % width != 0 || content.size() - start < fewest * width) {
    return false;
  }
  bool line_end = false;
  for (size_t at = start; at < content.size(); at += width) {
    uint32_t u = Unit(content, at, width, big);
    if (u == '\n' || u == '\r') line_end = true;
    if (u == '\n' || u == '\r' || u == '\t' || (u >= 0x20 && u < 0x7F)) continue;
    if (ascii || u < 0xA0 || u > 0x10FFFF) return false;
    if (u >= 0xD800 && u <= 0xDBFF && width == 2 && at + 2 < content.size()) {
      uint32_t low = Unit(content, at + 2, 2, big);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      at += 2;
      continue;
    }
    if (u >= 0xD800 && u <= 0xDFFF) return false;
  }
  return line_end;
}

// A byte order mark alone is no proof: an erased chip's dump may start FF FE. The text
// after it must be text too.
WideText WideTextOf(std::span<const uint8_t> content) {
  struct Form {
    std::string_view bom;
    const char* with_bom;
    const char* without;
    size_t width;
    bool big;
  };
  static constexpr Form kForms[] = {
      {std::string_view("\xFF\xFE\0\0", 4), "UTF-32", "UTF-32LE", 4, false},
      {std::string_view("\0\0\xFE\xFF", 4), "UTF-32", "UTF-32BE", 4, true},
      {"\xFF\xFE", "UTF-16", "UTF-16LE", 2, false},
      {"\xFE\xFF", "UTF-16", "UTF-16BE", 2, true},
  };
  std::string_view all(reinterpret_cast<const char*>(content.data()), content.size());
  for (const Form& f : kForms) {
    if (all.starts_with(f.bom) && WideUnitsAreText(content, f.bom.size(), f.width, f.big, false)) {
      return {f.with_bom, true};
    }
  }
  for (const Form& f : kForms) {
    if (WideUnitsAreText(content, 0, f.width, f.big, true)) return {f.without, false};
  }
  return {};
}

// One record, as its line says.
struct Record {
  enum class Type { kData, kEnd, kSegmentBase, kLinearBase, kStart, kHeader, kCount };
  Type type = Type::kData;
  uint64_t address = 0;  // data: the offset field (Intel) or the address; count: the count
  std::span<const uint8_t> data;
};

// A character as a message names it: printable ones quoted, control bytes by their code.
std::string CharName(char c) {
  auto code = static_cast<uint8_t>(c);
  char hex[8];
  snprintf(hex, sizeof hex, "0x%02X", code);
  if (code >= 0x20 && code < 0x7F) return "'" + std::string(1, c) + "'";
  switch (code) {
    case '\r':
      return Fill(TrEn("a CR (%s)"), {hex});
    case '\t':
      return Fill(TrEn("a tab (%s)"), {hex});
    case 0x00:
      return Fill(TrEn("a NUL (%s)"), {hex});
    default:
      return Fill(TrEn("the byte %s"), {hex});
  }
}

// A line's hex digits after its first `skip` characters, as bytes; the fault otherwise.
std::string HexBytes(std::string_view line, size_t skip, std::vector<uint8_t>& out) {
  out.clear();
  for (size_t i = skip; i < line.size(); ++i) {
    if (HexDigit(line[i]) < 0) {
      return Fill(TrEn("%s in column %s is not a hex digit"),
                  {CharName(line[i]), std::to_string(i + 1)});
    }
  }
  if ((line.size() - skip) % 2 != 0) return TrEn("an odd number of hex digits");
  for (size_t i = skip; i < line.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(HexDigit(line[i]) << 4 | HexDigit(line[i + 1])));
  }
  return {};
}

unsigned Sum(const std::vector<uint8_t>& bytes) {
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  return sum & 0xFF;
}

// A line that holds more than the record its length field gives (`skip` characters before
// that field, `extra` bytes beside the data): the text after the checksum, when the record
// itself is all hex digits and what follows is not more of them.
std::string TrailingText(std::string_view line, size_t skip, size_t extra) {
  if (line.size() < skip + 2 || HexDigit(line[skip]) < 0 || HexDigit(line[skip + 1]) < 0) {
    return {};
  }
  size_t length = static_cast<size_t>(HexDigit(line[skip]) << 4 | HexDigit(line[skip + 1]));
  size_t end = skip + 2 * (length + extra);
  if (line.size() <= end) return {};
  auto hex = [](char c) { return HexDigit(c) >= 0; };
  if (!std::all_of(line.begin() + static_cast<std::ptrdiff_t>(skip),
                   line.begin() + static_cast<std::ptrdiff_t>(end), hex) ||
      std::all_of(line.begin() + static_cast<std::ptrdiff_t>(end), line.end(), hex)) {
    return {};
  }
  return Fill(TrEn("text after the record's checksum, from column %s; a record line holds nothing "
                   "after its checksum"),
              {std::to_string(end + 1)});
}

// The checksum a record's line gives and the one its bytes need; `total` is what all its
// bytes sum to when it is right.
std::string ChecksumMismatch(const std::vector<uint8_t>& bytes, unsigned total) {
  unsigned found = bytes.back();
  unsigned rest = (Sum(bytes) - found) & 0xFF;
  unsigned needed = (total - rest) & 0xFF;
  char has[8], needs[8];
  snprintf(has, sizeof has, "0x%02X", found);
  snprintf(needs, sizeof needs, "0x%02X", needed);
  return Fill(TrEn("checksum mismatch: the line has %s, the record needs %s"), {has, needs});
}

std::string ParseIntel(std::string_view line, std::vector<uint8_t>& bytes, Record& r) {
  if (std::string why = TrailingText(line, 1, 5); !why.empty()) return why;
  if (std::string why = HexBytes(line, 1, bytes); !why.empty()) return why;
  if (bytes.size() < 5) return TrEn("too short for an Intel HEX record");
  uint8_t length = bytes[0];
  if (bytes.size() != static_cast<size_t>(length) + 5) {
    // srec_cat -intel_16 counts 16-bit words in the length field.
    if (bytes.size() == 2 * static_cast<size_t>(length) + 5) {
      return TrEn(
          "the length field counts 16-bit words (INHX16, as srec_cat -intel_16 writes), "
          "not bytes; write the file with -intel");
    }
    return Fill(TrEnN("the length field says %s data byte, the line holds %s",
                      "the length field says %s data bytes, the line holds %s", length),
                {std::to_string(length), std::to_string(bytes.size() - 5)});
  }
  if (Sum(bytes) != 0) return ChecksumMismatch(bytes, 0x00);
  r.address = static_cast<uint32_t>(bytes[1]) << 8 | bytes[2];
  r.data = std::span<const uint8_t>(bytes.data() + 4, length);
  // A base or start record carries its value in its data; its address field is 0000.
  // `what`: the record's name, a msgid.
  auto need = [&](size_t n, const char* what) {
    if (length != n) return Fill(TrEn("%s of a wrong length"), {Tr(what)});
    if (r.address != 0) {
      return Fill(TrEn("%s with the address field %s; it must be 0000"),
                  {Tr(what), Hex(r.address)});
    }
    return std::string();
  };
  switch (bytes[3]) {
    case 0x00:
      r.type = Record::Type::kData;
      return {};
    case 0x01:
      r.type = Record::Type::kEnd;
      return length == 0 ? std::string() : TrEn("an end record with data");
    case 0x02:
      r.type = Record::Type::kSegmentBase;
      return need(2, MsgidEn("a segment address record"));
    case 0x04:
      r.type = Record::Type::kLinearBase;
      return need(2, MsgidEn("a linear address record"));
    case 0x03:
    case 0x05:
      r.type = Record::Type::kStart;
      return need(4, MsgidEn("a start address record"));
    default:
      return Fill(TrEn("an unknown record type %s"), {Hex(bytes[3]).substr(4)});
  }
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

std::string ParseMotorola(std::string_view line, std::vector<uint8_t>& bytes, Record& r) {
  if (line.size() < 2) return TrEn("too short for an S-record");
  char kind = line[1];
  int width = MotorolaAddressBytes(kind);
  if (width == 0) return Fill(TrEn("an unknown record type S%s"), {std::string(1, kind)});
  if (std::string why = TrailingText(line, 2, 1); !why.empty()) return why;
  if (std::string why = HexBytes(line, 2, bytes); !why.empty()) return why;
  if (bytes.size() < static_cast<size_t>(width) + 2) return TrEn("too short for an S-record");
  if (bytes.size() != static_cast<size_t>(bytes[0]) + 1) {
    return Fill(TrEnN("the length field says %s byte follow, the line holds %s",
                      "the length field says %s bytes follow, the line holds %s", bytes[0]),
                {std::to_string(bytes[0]), std::to_string(bytes.size() - 1)});
  }
  if (Sum(bytes) != 0xFF) return ChecksumMismatch(bytes, 0xFF);
  r.address = 0;
  for (int i = 0; i < width; ++i) r.address = r.address << 8 | bytes[1 + i];
  r.data = std::span<const uint8_t>(bytes.data() + 1 + width, bytes.size() - 2 - width);
  switch (kind) {
    case '0':
      r.type = Record::Type::kHeader;
      break;
    case '1':
    case '2':
    case '3':
      r.type = Record::Type::kData;
      break;
    case '5':
    case '6':
      r.type = Record::Type::kCount;
      if (!r.data.empty()) return TrEn("a count record with data");
      break;
    default:
      r.type = Record::Type::kEnd;
      if (!r.data.empty()) return TrEn("an end record with data");
      break;
  }
  return {};
}

// An S-record line starts with S and its type digit: "Some notes" is no record.
ImageFormat KindOfLine(std::string_view line) {
  if (line[0] == ':') return ImageFormat::kIhex;
  if (line[0] == 'S' && (line.size() < 2 || (line[1] >= '0' && line[1] <= '9'))) {
    return ImageFormat::kSrec;
  }
  return ImageFormat::kAuto;
}

// An S-record in lower case: srec_cat skips such a line as garbage, so taking it would
// burn what the reference reader leaves out.
bool LowerCaseSRecord(std::string_view line) {
  return line.size() >= 2 && line[0] == 's' && line[1] >= '0' && line[1] <= '9';
}

struct Range {
  uint64_t first;
  uint64_t last;
};

std::string RangeText(const Range& r) { return Hex(r.first) + "-" + Hex(r.last); }

std::string RangesText(const std::vector<Range>& ranges) {
  std::string text;
  for (size_t i = 0; i < ranges.size() && i < kRangesShown; ++i) {
    text += (i == 0 ? "" : ", ") + RangeText(ranges[i]);
  }
  if (ranges.size() > kRangesShown) {
    uint64_t more = ranges.size() - kRangesShown;
    text += Fill(TrEnN(" and %s more range", " and %s more ranges", more), {std::to_string(more)});
  }
  return text;
}

// The whole file, record by record, into the chip's image.
class Decoder {
 public:
  Decoder(std::span<uint8_t> image, const LoadTarget& target)
      : image_(image), target_(target), kind_(target.kind), writer_(target.chip_size, 0) {
    std::fill(image_.begin(), image_.end(), kErased);
  }

  // The fault of a line, empty when it is fine.
  std::string Take(const Line& line) {
    if (line.text.empty()) return {};
    if (ended_) return TrEn("a line after the end record");
    ImageFormat kind = KindOfLine(line.text);
    if (LowerCaseSRecord(line.text)) {
      return TrEn("the record mark 's' in lower case; an S-record starts with a capital S");
    }
    if (kind == ImageFormat::kAuto) {
      return TrEn(
          "not a record line (Intel HEX lines start with ':', S-records with S and a digit)");
    }
    if (kind_ == ImageFormat::kAuto) kind_ = kind;
    if (kind != kind_) {
      if (target_.kind == ImageFormat::kAuto) return TrEn("a record of the other kind");
      return kind_ == ImageFormat::kIhex ? TrEn("not an Intel HEX record (--format=ihex)")
                                         : TrEn("not an S-record (--format=srec)");
    }
    Record r;
    std::string why = kind == ImageFormat::kIhex ? ParseIntel(line.text, bytes_, r)
                                                 : ParseMotorola(line.text, bytes_, r);
    if (!why.empty()) return why;
    why = kind == ImageFormat::kIhex ? TakeIntel(r, line.number) : TakeMotorola(r, line.number);
    if (why.empty()) took_record_ = true;
    return why;
  }

  // Whether any line has been taken as a record yet.
  bool TookRecord() const { return took_record_; }

  LoadResult Finish(int lines) {
    LoadResult result;
    if (!ended_ && kind_ == ImageFormat::kIhex) {
      return Bad(lines + 1, TrEn("the end record is missing; the file may be cut short"));
    }
    if (!ended_ && !counted_ && kind_ == ImageFormat::kSrec) {
      result.kind = LoadResult::Kind::kBadLine;
      result.message =
          Fill(TrEn("%s: ends without a count or end record: the file may be cut short"),
               {FileSubject(target_.name)}) +
          Tr(kRefused);
      return result;
    }
    if (!outside_.empty()) {
      result.kind = LoadResult::Kind::kBeyondChip;
      result.message = OutsideMessage();
      return result;
    }
    result.size = any_ ? static_cast<uint32_t>(highest_inside_ - WindowStart() + 1) : 0;
    return result;
  }

  LoadResult Bad(int number, const std::string& why) const {
    LoadResult result;
    result.kind = LoadResult::Kind::kBadLine;
    result.message =
        Fill(TrEn("%s: line %s: %s"), {FileSubject(target_.name), std::to_string(number), why}) +
        Tr(kRefused);
    return result;
  }

 private:
  uint64_t WindowStart() const { return target_.base_given ? target_.base : 0; }
  uint64_t WindowEnd() const { return WindowStart() + target_.chip_size - 1; }

  std::string TakeIntel(const Record& r, int number) {
    switch (r.type) {
      case Record::Type::kData:
        return PlaceIntel(r, number);
      case Record::Type::kEnd:
        ended_ = true;
        return {};
      case Record::Type::kSegmentBase:
        base_ = static_cast<uint64_t>(r.data[0] << 8 | r.data[1]) << 4;
        segmented_ = true;
        return {};
      case Record::Type::kLinearBase:
        base_ = static_cast<uint64_t>(r.data[0] << 8 | r.data[1]) << 16;
        segmented_ = false;
        return {};
      default:
        return {};
    }
  }

  // In a segment, the part past offset 0xFFFF goes to the segment's start.
  std::string PlaceIntel(const Record& r, int number) {
    constexpr uint64_t kSegment = 0x10000;
    if (!segmented_ || r.address + r.data.size() <= kSegment) {
      return Place(base_ + r.address, r.data, number);
    }
    size_t before = static_cast<size_t>(kSegment - r.address);
    std::string why = Place(base_ + r.address, r.data.first(before), number);
    return why.empty() ? Place(base_, r.data.subspan(before), number) : why;
  }

  std::string TakeMotorola(const Record& r, int number) {
    switch (r.type) {
      case Record::Type::kData:
        ++data_records_;
        counted_ = false;
        return Place(r.address, r.data, number);
      case Record::Type::kCount:
        if (r.address != data_records_) {
          return Fill(TrEnN("the count record says %s data record, the file has %s before it; the "
                            "file may be cut short or joined",
                            "the count record says %s data records, the file has %s before it; the "
                            "file may be cut short or joined",
                            r.address),
                      {std::to_string(r.address), std::to_string(data_records_)});
        }
        counted_ = true;
        return {};
      case Record::Type::kEnd:
        ended_ = true;
        return {};
      default:
        return {};
    }
  }

  // Each byte at its chip address; a byte written twice must keep its value.
  std::string Place(uint64_t address, std::span<const uint8_t> data, int number) {
    if (data.empty()) return {};
    any_ = true;
    lowest_ = std::min(lowest_, address);
    highest_ = std::max(highest_, address + data.size() - 1);
    for (size_t i = 0; i < data.size(); ++i) {
      uint64_t a = address + i;
      if (a < WindowStart() || a > WindowEnd()) {
        NoteOutside(a);
        continue;
      }
      highest_inside_ = std::max(highest_inside_, a);
      size_t at = static_cast<size_t>(a - WindowStart());
      if (at >= image_.size()) continue;
      if (writer_[at] != 0 && image_[at] != data[i]) {
        return Fill(TrEn("the byte at %s differs from the one line %s put there"),
                    {Hex(a), std::to_string(writer_[at])});
      }
      if (writer_[at] == 0) writer_[at] = number;
      image_[at] = data[i];
    }
    return {};
  }

  void NoteOutside(uint64_t a) {
    if (!outside_.empty() && a >= outside_.back().first && a <= outside_.back().last + 1) {
      outside_.back().last = std::max(outside_.back().last, a);
      return;
    }
    outside_.push_back({a, a});
  }

  // Where all of the data would fit: the chip's own aligned window, else any window.
  std::string WindowHint() const {
    uint64_t size = target_.chip_size;
    uint64_t lowest = lowest_, highest = highest_;
    std::string format = kind_ == ImageFormat::kIhex ? "-intel" : "-motorola";
    uint64_t window = lowest - lowest % size;
    if (highest < window + size) {
      std::string move = "srec_cat " + base::ShellWord(target_.name) + " " + format + " -offset -" +
                         Hex(window) + " -o moved" +
                         (kind_ == ImageFormat::kIhex ? ".hex " : ".s19 ") + format;
      return Fill(TrEn("; they fit the %s at %s-%s: use --base=%s, or move them with %s"),
                  {target_.type, Hex(window), Hex(window + size - 1), Hex(window), move});
    }
    if (highest - lowest < size) {
      return Fill(TrEn("; no window aligned to the chip's size holds them all, but --base=%s puts "
                       "the lowest at chip address 0"),
                  {Hex(lowest)});
    }
    return Fill(TrEn("; the data (%s-%s) does not fit in one %s"),
                {Hex(lowest), Hex(highest), target_.type});
  }

  std::string OutsideMessage() const {
    std::string subject = FileSubject(target_.name);
    std::string window = Hex(WindowStart()) + "-" + Hex(WindowEnd());
    if (target_.base_given) {
      return Fill(TrEn("%s: bytes at %s lie outside %s, the %s at --base=%s; nothing was "
                       "programmed"),
                  {subject, RangesText(outside_), window, target_.type, Hex(target_.base)});
    }
    return Fill(TrEn("%s: bytes at %s lie beyond the %s (%s)%s; nothing was programmed"),
                {subject, RangesText(outside_), target_.type, window, WindowHint()});
  }

  std::span<uint8_t> image_;
  const LoadTarget& target_;
  ImageFormat kind_;
  std::vector<int> writer_;  // per chip address, the line that wrote it, 0 for none
  std::vector<uint8_t> bytes_;
  std::vector<Range> outside_;
  bool ended_ = false;
  bool any_ = false;
  bool took_record_ = false;
  // S-records: a count record has come after the last data record.
  bool counted_ = false;
  uint64_t base_ = 0;       // Intel HEX: from the last 02 or 04 record
  bool segmented_ = false;  // that record was an 02: offsets wrap inside its segment
  uint64_t data_records_ = 0;
  // File addresses of all data, and the highest within the chip's window.
  uint64_t lowest_ = UINT64_MAX;
  uint64_t highest_ = 0;
  uint64_t highest_inside_ = 0;
};

// A whole line that is a record as the reader takes it: its type, length, hex digits and
// checksum all good.
bool IsGoodRecord(std::string_view line, std::vector<uint8_t>& bytes) {
  if (!StartsRecord(line)) return false;
  Record r;
  return (line[0] == ':' ? ParseIntel(line, bytes, r) : ParseMotorola(line, bytes, r)).empty();
}

// Text in an 8-bit code page (Latin-1, CP852, CP1251...) around the records: no control
// byte but tabs and line ends, and most of it ASCII, as any language's comment is. Raw
// code is full of control bytes, and high bytes fill an image's data.
bool IsEightBitText(std::string_view text) {
  size_t high = 0;
  for (char ch : text) {
    auto c = static_cast<uint8_t>(ch);
    if (c >= 0x80) {
      ++high;
    } else if ((c < 0x20 || c == 0x7F) && c != '\t' && c != '\r' && c != '\n') {
      return false;
    }
  }
  return high * kHighShare < text.size();
}

// A file that is not printable text may still be a load file, a comment in a code page
// other than UTF-8 or a stray byte spoiling the text: whole lines of it are good records,
// and either the rest is 8-bit text or those lines hold most of the file. A raw image
// that holds a record by chance, or a load file among its data, holds more than that.
bool HoldsRecordsBeyondText(std::string_view body, const std::vector<Line>& lines) {
  std::vector<uint8_t> bytes;
  size_t good = 0;
  for (const Line& l : lines) {
    if (IsGoodRecord(l.text, bytes)) good += l.text.size();
  }
  return good > 0 && (2 * good > body.size() || IsEightBitText(body));
}

}  // namespace

// `:` or S0-S9 followed by a hex digit: what no plain text line starts with by chance.
bool StartsIntelRecord(std::string_view line) {
  return line.size() >= 2 && line[0] == ':' && HexDigit(line[1]) >= 0;
}

bool StartsSRecord(std::string_view line) {
  return line.size() >= 3 && (line[0] == 'S' || line[0] == 's') && line[1] >= '0' &&
         line[1] <= '9' && HexDigit(line[2]) >= 0;
}

FileShape DecideShape(std::span<const uint8_t> content, std::string_view name) {
  if (content.empty()) return FileShape::kRaw;
  if (BinaryKindOf(content) != nullptr) return FileShape::kBinary;
  if (WideTextOf(content).encoding != nullptr) return FileShape::kWideText;
  std::string_view body = Body(content);
  std::vector<Line> lines = SplitLines(body);
  auto first =
      std::find_if(lines.begin(), lines.end(), [](const Line& l) { return !l.text.empty(); });
  if (first != lines.end() && StartsRecord(first->text)) return FileShape::kLoadFile;
  if (FormatOfName(name) != ImageFormat::kRaw) return FileShape::kLoadFile;
  if (!IsPrintableText(body)) {
    return HoldsRecordsBeyondText(body, lines) ? FileShape::kLoadFile : FileShape::kRaw;
  }
  bool record =
      std::any_of(lines.begin(), lines.end(), [](const Line& l) { return StartsRecord(l.text); });
  return record ? FileShape::kLoadFile : FileShape::kText;
}

LoadResult DecodeLoadFile(std::span<const uint8_t> text, std::span<uint8_t> image,
                          const LoadTarget& target) {
  std::vector<Line> lines = SplitLines(Body(text));
  Decoder decoder(image, target);
  LoadResult result;
  bool bad = false;
  for (const Line& line : lines) {
    std::string why = decoder.Take(line);
    if (!why.empty()) {
      result = decoder.Bad(line.number, why);
      bad = true;
      break;
    }
  }
  if (!bad) result = decoder.Finish(lines.empty() ? 0 : lines.back().number);
  // Refused before a single record, or holding bytes no text holds: the file may well be
  // a raw image that only looked like a load file.
  if (result.kind == LoadResult::Kind::kBadLine && target.kind == ImageFormat::kAuto &&
      (!decoder.TookRecord() || !IsPrintableText(Body(text)))) {
    result.message += TrEn("; if it is a raw image, burn it with --format=raw");
  }
  // A refused file leaves nothing of itself behind.
  if (result.kind != LoadResult::Kind::kImage) std::fill(image.begin(), image.end(), kErased);
  return result;
}

std::string WideTextRefusal(std::span<const uint8_t> content, std::string_view name,
                            std::string_view type) {
  WideText wide = WideTextOf(content);
  std::string encoding = wide.encoding != nullptr ? wide.encoding : "UTF-16";
  std::string iconv = "iconv -f " + encoding + " -t ASCII";
  std::string put = " | chipput - " + std::string(type);
  std::string convert =
      name == "-" ? "... | " + iconv + put : iconv + " " + base::ShellWord(name) + put;
  return Fill(wide.bom
                  ? TrEn("%s: %s text (it starts with a byte order mark), which chipput does "
                         "not read as a load file; nothing was programmed; convert it first "
                         "(%s), or, to burn its bytes as they are, use --format=raw")
                  : TrEn("%s: %s text, which chipput does not read as a load file; nothing was "
                         "programmed; convert it first (%s), or, to burn its bytes as they "
                         "are, use --format=raw"),
              {FileSubject(name), encoding, convert});
}

namespace {

// The load file objcopy is to write beside `name`: its extension made .hex, never `name`
// itself.
std::string LoadFileBeside(std::string_view name) {
  size_t base = name.rfind('/');
  base = base == std::string_view::npos ? 0 : base + 1;
  size_t dot = name.rfind('.');
  std::string stem(dot != std::string_view::npos && dot > base ? name.substr(0, dot) : name);
  std::string out = stem + ".hex";
  return out == name ? std::string(name) + ".hex" : out;
}

}  // namespace

std::string BinaryRefusal(std::span<const uint8_t> content, std::string_view name,
                          std::string_view type) {
  const BinaryKind* kind = BinaryKindOf(content);
  if (kind == nullptr) return {};
  std::string tool(kind->tool);
  std::string put = "chipput - " + std::string(type);
  // objcopy and unzip read no pipe: standard input's file is named for the user to fill in.
  std::string file = name == "-" ? "FILE" : base::ShellWord(name);
  std::string how;
  switch (kind->remedy) {
    case ImageRemedy::kObjcopy: {
      std::string out = name == "-" ? "FILE.hex" : base::ShellWord(LoadFileBeside(name));
      how = Fill(TrEn("make a load file of it first (%s, then %s)"),
                 {tool + " " + file + " " + out, "chipput " + out + " " + std::string(type)});
      break;
    }
    case ImageRemedy::kDecompress:
      how = Fill(TrEn("unpack it first (%s)"),
                 {(name == "-" ? "... | " + tool : tool + " " + file) + " | " + put});
      break;
    case ImageRemedy::kUnpack:
      how = Fill(TrEn("unpack it first (%s) and name the image it holds"), {tool + " " + file});
      break;
  }
  // The kinds' names are msgids of their table, each a whole literal.
  return Fill(TrEn("%s: %s, not a ROM image; nothing was programmed; %s, or, to burn its bytes as "
                   "they are, use --format=raw"),
              {FileSubject(name), Tr(kind->what.data()), how});
}
