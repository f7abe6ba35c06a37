// The signatures of executables, objects, compressed streams and archives. Each check asks
// for the magic bytes and the header fields that must agree with them, so that a ROM whose
// first bytes happen to spell a magic number (an "MZ", a "PK") stays a ROM.
#include "image/binary_signature.h"

#include <string_view>

#include "pc/end/language.h"

namespace {

using Bytes = std::span<const uint8_t>;

bool StartsWith(Bytes b, std::string_view magic, size_t at = 0) {
  if (b.size() < at + magic.size()) return false;
  for (size_t i = 0; i < magic.size(); ++i) {
    if (b[at + i] != static_cast<uint8_t>(magic[i])) return false;
  }
  return true;
}

uint32_t Le16(Bytes b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t Le32(Bytes b, size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }
uint32_t Be32(Bytes b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// Identification, then class (32 or 64 bits), byte order and version 1, and the whole
// header its class needs.
bool IsElf(Bytes b) {
  if (!StartsWith(b,
                  "\x7F"
                  "ELF") ||
      b.size() < 16) {
    return false;
  }
  bool known = (b[4] == 1 || b[4] == 2) && (b[5] == 1 || b[5] == 2) && b[6] == 1;
  return known && b.size() >= (b[4] == 1 ? 52u : 64u);
}

// "MZ" alone is two bytes a ROM may start with: a PE image's DOS header points (at 0x3C)
// to the "PE\0\0" of its COFF header, which must be there, whole.
bool IsPe(Bytes b) {
  constexpr size_t kPointer = 0x3C;
  constexpr size_t kCoffHeader = 20;
  if (!StartsWith(b, "MZ") || b.size() < kPointer + 4) return false;
  uint32_t at = Le32(b, kPointer);
  return at >= 4 && at <= b.size() - 4 - kCoffHeader &&
         StartsWith(b, std::string_view("PE\0\0", 4), at);
}

// A CPU type as Mach-O has them: a small number, with the 64-bit ABI flags at most.
bool IsMachCpu(uint32_t cpu) {
  uint32_t number = cpu & 0x00FFFFFF;
  return cpu >> 24 <= 2 && number >= 1 && number <= 24;
}

// A thin Mach-O in either byte order, 32 or 64 bits: the CPU type and a file type from
// object (1) to file set (12) in the order its magic says, and the whole header.
bool IsMachO(Bytes b) {
  struct Magic {
    std::string_view bytes;
    bool big;
    size_t header;
  };
  static constexpr Magic kMagics[] = {
      {"\xFE\xED\xFA\xCE", true, 28},
      {"\xFE\xED\xFA\xCF", true, 32},
      {"\xCE\xFA\xED\xFE", false, 28},
      {"\xCF\xFA\xED\xFE", false, 32},
  };
  for (const Magic& m : kMagics) {
    if (!StartsWith(b, m.bytes) || b.size() < m.header) continue;
    auto field = [&](size_t at) { return m.big ? Be32(b, at) : Le32(b, at); };
    uint32_t type = field(12);
    return IsMachCpu(field(4)) && type >= 1 && type <= 12;
  }
  return false;
}

// A universal binary's header is big-endian on disk. CA FE BA BE also opens a Java class,
// whose version there is 45 or more where a universal binary counts its few architectures.
bool IsMachOFat(Bytes b) {
  constexpr uint32_t kMostArchitectures = 19;
  size_t entry = 0;
  if (StartsWith(b, "\xCA\xFE\xBA\xBE")) entry = 20;
  if (StartsWith(b, "\xCA\xFE\xBA\xBF")) entry = 32;
  if (entry == 0 || b.size() < 8 + entry) return false;
  uint32_t count = Be32(b, 4);
  return count >= 1 && count <= kMostArchitectures && b.size() >= 8 + entry * count &&
         IsMachCpu(Be32(b, 8));
}

// Deflate, no reserved flag, an operating system gzip names, and room for its trailer.
bool IsGzip(Bytes b) {
  return StartsWith(b, "\x1F\x8B\x08") && b.size() >= 18 && (b[3] & 0xE0) == 0 &&
         (b[9] <= 13 || b[9] == 255);
}

// A block size digit, then a block's magic (pi's digits) or the end of an empty stream.
bool IsBzip2(Bytes b) {
  if (!StartsWith(b, "BZh") || b.size() < 10 || b[3] < '1' || b[3] > '9') return false;
  return StartsWith(b, "\x31\x41\x59\x26\x53\x59", 4) ||
         StartsWith(b, "\x17\x72\x45\x38\x50\x90", 4);
}

// The stream header's magic and flags: none but one of the four check kinds.
bool IsXz(Bytes b) {
  return StartsWith(b, std::string_view("\xFD"
                                        "7zXZ\0\0",
                                        7)) &&
         b.size() >= 12 && (b[7] == 0x00 || b[7] == 0x01 || b[7] == 0x04 || b[7] == 0x0A);
}

// A frame's magic and a frame header whose reserved bit is clear.
bool IsZstd(Bytes b) {
  return StartsWith(b, "\x28\xB5\x2F\xFD") && b.size() >= 6 && (b[4] & 0x08) == 0;
}

// A local file header, whole with its name, asking for a version zip has; or an empty
// archive, which is its end record alone.
bool IsZip(Bytes b) {
  constexpr size_t kLocalHeader = 30;
  constexpr uint32_t kNewestVersion = 63;  // 6.3
  if (StartsWith(b, "PK\x03\x04") && b.size() >= kLocalHeader) {
    uint32_t name = Le16(b, 26);
    return Le16(b, 4) <= kNewestVersion && name >= 1 && b.size() >= kLocalHeader + name;
  }
  constexpr size_t kEndRecord = 22;
  return StartsWith(b, "PK\x05\x06") && b.size() >= kEndRecord && Le32(b, 4) == 0 &&
         Le32(b, 8) == 0 && Le32(b, 12) == 0 && b.size() == kEndRecord + Le16(b, 20);
}

// POSIX or GNU magic at 257, and the header's checksum: the sum of its 512 bytes with
// the checksum field read as spaces, in octal at 148.
bool IsTar(Bytes b) {
  constexpr size_t kHeader = 512;
  constexpr size_t kMagic = 257;
  constexpr size_t kSum = 148;
  constexpr size_t kSumWidth = 8;
  if (b.size() < kHeader || (!StartsWith(b,
                                         std::string_view("ustar\0"
                                                          "00",
                                                          8),
                                         kMagic) &&
                             !StartsWith(b, std::string_view("ustar  \0", 8), kMagic))) {
    return false;
  }
  size_t i = kSum;
  while (i < kSum + kSumWidth && b[i] == ' ') ++i;
  uint32_t stated = 0;
  size_t digits = 0;
  for (; i < kSum + kSumWidth && b[i] >= '0' && b[i] <= '7'; ++i, ++digits) {
    stated = stated * 8 + (b[i] - '0');
  }
  if (digits == 0 || (i < kSum + kSumWidth && b[i] != ' ' && b[i] != '\0')) return false;
  uint32_t sum = 0;
  int32_t signed_sum = 0;  // as some old tars summed it
  for (size_t k = 0; k < kHeader; ++k) {
    uint8_t c = k >= kSum && k < kSum + kSumWidth ? ' ' : b[k];
    sum += c;
    signed_sum += static_cast<int8_t>(c);
  }
  return stated == sum || static_cast<int32_t>(stated) == signed_sum;
}

struct Signature {
  bool (*matches)(Bytes);
  BinaryKind kind;
};

constexpr std::string_view kObjcopy = "objcopy -O ihex";

constexpr Signature kSignatures[] = {
    {IsElf, {MsgidEn("an ELF object or executable"), ImageRemedy::kObjcopy, kObjcopy}},
    {IsPe, {MsgidEn("a PE/COFF (Windows) executable"), ImageRemedy::kObjcopy, kObjcopy}},
    {IsMachO, {MsgidEn("a Mach-O object or executable"), ImageRemedy::kObjcopy, kObjcopy}},
    {IsMachOFat, {MsgidEn("a Mach-O universal binary"), ImageRemedy::kObjcopy, kObjcopy}},
    {IsGzip, {MsgidEn("gzip-compressed data"), ImageRemedy::kDecompress, "gzip -dc"}},
    {IsBzip2, {MsgidEn("bzip2-compressed data"), ImageRemedy::kDecompress, "bzip2 -dc"}},
    {IsXz, {MsgidEn("xz-compressed data"), ImageRemedy::kDecompress, "xz -dc"}},
    {IsZstd, {MsgidEn("zstd-compressed data"), ImageRemedy::kDecompress, "zstd -dc"}},
    {IsZip, {MsgidEn("a zip archive"), ImageRemedy::kUnpack, "unzip"}},
    {IsTar, {MsgidEn("a tar archive"), ImageRemedy::kUnpack, "tar -xf"}},
};

}  // namespace

const BinaryKind* BinaryKindOf(std::span<const uint8_t> content) {
  for (const Signature& s : kSignatures) {
    if (s.matches(content)) return &s.kind;
  }
  return nullptr;
}
