// The signatures of what is no ROM image: each kind's header as its tools write it is
// told, and a ROM that only starts like one (a magic number without the fields that go
// with it) is not.
#include "image/binary_signature.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// `head`, then filler up to `size` bytes.
Bytes Header(const std::string& head, size_t size) {
  Bytes b(head.begin(), head.end());
  // The size is a minimum and never cuts: Header("MZ", 0) gives just the two bytes MZ, ready for
  // other content to be joined on.
  if (b.size() < size) b.resize(size, 0x5A);
  return b;
}

// The left side is taken by value, so the vector passed in keeps its own bytes and the joined copy
// is returned.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A DOS header whose pointer at 0x3C names `pe_at`, "PE\0\0" and a COFF header there.
Bytes Pe(uint32_t pe_at, size_t size) {
  Bytes b = Header("MZ", size);
  // Stores the pointer low byte first and without a bounds check, so `size` must be at least 0x40;
  // 0x80 becomes 80 00 00 00.
  for (int k = 0; k < 4; ++k) b[0x3C + k] = static_cast<uint8_t>(pe_at >> (8 * k));
  // The length is given because the text holds NULs, which would otherwise end it after "PE".
  const std::string pe("PE\0\0\x4C\x01", 6);
  // With 0x1F0 in 0x200 bytes these six bytes still fit, but the signature and a 20-byte COFF
  // header would end at 0x208, past the content, which makes that case a lookalike.
  for (size_t k = 0; k < pe.size() && pe_at + k < b.size(); ++k) {
    b[pe_at + k] = static_cast<uint8_t>(pe[k]);
  }
  return b;
}

// A thin Mach-O header: magic, CPU type, subtype, file type, in the magic's byte order.
Bytes MachO(uint32_t magic, bool big, uint32_t cpu, uint32_t type, size_t size) {
  Bytes b;
  for (uint32_t field : {magic, cpu, 3u, type}) {
    // For 0xFEEDFACE, big gives FE ED FA CE and little gives CE FA ED FE; the other fields follow
    // the same order.
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(field >> (8 * (big ? 3 - k : k))));
  }
  // The four fields take 16 bytes, so `size` must not be smaller or they are cut; callers pass 28
  // for a 32-bit header and 32 for a 64-bit one.
  b.resize(size, 0x5A);
  return b;
}

// A universal binary: `count` architectures of `entry` bytes each, x86-64 first.
Bytes Fat(uint8_t last_magic, uint32_t count, size_t entry) {
  // The count is big-endian with just its last byte filled in, so it must stay below 256.
  Bytes b = {0xCA, 0xFE, 0xBA, last_magic, 0, 0, 0, static_cast<uint8_t>(count)};
  for (uint32_t k = 0; k < count; ++k) {
    Bytes arch = {0x01, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x03};
    // An entry is 20 bytes in the 32-bit form and 32 in the 64-bit one. Three entries of 20 make
    // 68 bytes with the 8-byte header, so cutting them to 48 leaves room for two.
    arch.resize(entry, 0x00);
    b = b + arch;
  }
  return b;
}

// A tar header for "rom.bin" with `magic` at 257, its checksum right unless `spoil`.
Bytes Tar(const std::string& magic, bool spoil) {
  Bytes b(512, 0x00);
  auto put = [&](size_t at, const std::string& s) {
    std::copy(s.begin(), s.end(), b.begin() + at);
  };
  put(0, "rom.bin");
  put(100, "0000644");
  put(124, "00000020000");
  put(156, "0");
  put(257, magic);
  // A tar checksum is summed with its own field read as eight spaces, so this must come after the
  // other fields are set and before the sum is taken.
  put(148, "        ");
  unsigned sum = 0;
  for (uint8_t c : b) sum += c;
  char field[8];
  snprintf(field, sizeof field, "%06o", sum + (spoil ? 1 : 0));
  // Six octal digits and their NUL overwrite seven of the eight spaces, and the last space stays.
  // Six digits suffice: 512 bytes of 0xFF sum to octal 377000.
  put(148, std::string(field, 7));
  return b;
}

// What gzip, bzip2, xz and zstd make of an empty input, byte for byte.
const Bytes kGzip = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03,
                     0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kBzip2 = {'B', 'Z', 'h', '9', 0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0, 0, 0, 0};
const Bytes kXz = {0xFD, '7',  'z',  'X',  'Z',  0x00, 0x00, 0x04, 0xE6, 0xD6, 0xB4,
                   0x46, 0x00, 0x00, 0x00, 0x00, 0x1C, 0xDF, 0x44, 0x21, 0x1F, 0xB6,
                   0xF3, 0x7D, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x59, 0x5A};
const Bytes kZstd = {0x28, 0xB5, 0x2F, 0xFD, 0x24, 0x00, 0x01, 0x00, 0x00, 0x99, 0xE9, 0xD8, 0x51};

// Changes a copy, so the shared constants stay intact for the other cases; `at` must lie inside
// the content.
Bytes With(Bytes b, size_t at, uint8_t value) {
  b[at] = value;
  return b;
}

// Meant for shortening; a size above the current one would append zeros instead.
Bytes Cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

TEST(BinarySignatureTest, WholeSignaturesAreToldAndLookalikeRomsAreNot) {
  // 26 header bytes, then a name length of 7 and an extra length of 0, both little-endian, then
  // the seven bytes of the name: the lengths must match what follows.
  Bytes zip = Header(std::string("PK\x03\x04\x14\x00", 6), 26) + Bytes{7, 0, 0, 0} +
              Bytes{'r', 'o', 'm', '.', 'b', 'i', 'n'};
  // An end record with nothing before it is 22 bytes long. The rest is zeroed rather than filled
  // with 0x5A, so that its counts and sizes say the archive is empty.
  Bytes empty_zip = Header("PK\x05\x06", 4);
  empty_zip.resize(22, 0x00);
  struct Case {
    const char* what;
    Bytes content;
    const char* kind;  // null: no binary, a raw image may start so
  } cases[] = {
      {"ELF, 64-bit little-endian",
       Header("\x7F"
              "ELF\x02\x01\x01",
              64),
       "an ELF object or executable"},
      {"ELF, 32-bit big-endian",
       Header("\x7F"
              "ELF\x01\x02\x01",
              52),
       "an ELF object or executable"},
      {"PE", Pe(0x80, 0x200), "a PE/COFF (Windows) executable"},
      {"Mach-O 32-bit big-endian", MachO(0xFEEDFACE, true, 18, 2, 28),
       "a Mach-O object or executable"},
      {"Mach-O 64-bit big-endian", MachO(0xFEEDFACF, true, 0x01000012, 1, 32),
       "a Mach-O object or executable"},
      {"Mach-O 32-bit little-endian", MachO(0xFEEDFACE, false, 7, 6, 28),
       "a Mach-O object or executable"},
      {"Mach-O 64-bit little-endian", MachO(0xFEEDFACF, false, 0x0100000C, 2, 32),
       "a Mach-O object or executable"},
      {"Mach-O universal", Fat(0xBE, 2, 20), "a Mach-O universal binary"},
      {"Mach-O universal, 64-bit entries", Fat(0xBF, 1, 32), "a Mach-O universal binary"},
      {"gzip", kGzip, "gzip-compressed data"},
      {"bzip2, empty", kBzip2, "bzip2-compressed data"},
      {"bzip2, a block", Header("BZh1\x31\x41\x59\x26\x53\x59", 40), "bzip2-compressed data"},
      {"xz", kXz, "xz-compressed data"},
      {"zstd", kZstd, "zstd-compressed data"},
      {"zip", zip, "a zip archive"},
      {"an empty zip", empty_zip, "a zip archive"},
      {"POSIX tar",
       Tar(std::string("ustar\0"
                       "00",
                       8),
           false),
       "a tar archive"},
      {"GNU tar", Tar(std::string("ustar  \0", 8), false), "a tar archive"},

      {"a ROM that starts MZ", Header("MZ", 0) + FixtureBytes(8192), nullptr},
      {"MZ pointing past its end", Pe(0x1F0, 0x200), nullptr},
      {"MZ pointing into its own first bytes", Pe(2, 0x200), nullptr},
      {"an ELF class of 3",
       Header("\x7F"
              "ELF\x03\x01\x01",
              64),
       nullptr},
      {"an ELF identification cut short",
       Header("\x7F"
              "ELF\x02\x01\x01",
              40),
       nullptr},
      {"a Mach-O magic with file type 0", MachO(0xFEEDFACE, true, 7, 0, 28), nullptr},
      {"a Mach-O magic with no CPU", MachO(0xFEEDFACF, false, 0x7F00, 2, 32), nullptr},
      {"a Java class", Header(std::string("\xCA\xFE\xBA\xBE\x00\x00\x00\x34", 8), 64), nullptr},
      {"a universal header without its entries", Cut(Fat(0xBE, 3, 20), 48), nullptr},
      {"gzip with a reserved flag", With(kGzip, 3, 0x20), nullptr},
      {"gzip cut short", Cut(kGzip, 12), nullptr},
      {"BZh and no block", Header("BZh9", 0) + FixtureBytes(64), nullptr},
      {"xz with an unknown check", With(kXz, 7, 0x03), nullptr},
      {"zstd with its reserved bit", With(kZstd, 4, 0x2C), nullptr},
      {"PK and no version zip has", Header(std::string("PK\x03\x04\xFF\x00", 6), 64), nullptr},
      {"PK then code", Header("PK", 0) + FixtureBytes(512), nullptr},
      {"a tar header with a wrong checksum",
       Tar(std::string("ustar\0"
                       "00",
                       8),
           true),
       nullptr},
      {"ustar at 257 of a ROM",
       Header(std::string(257, 'A') + std::string("ustar\0"
                                                  "00",
                                                  8),
              512) +
           FixtureBytes(8),
       nullptr},
      {"fixture bytes", FixtureBytes(32768), nullptr},
  };
  for (const Case& c : cases) {
    const BinaryKind* kind = BinaryKindOf(c.content);
    // Null on either side becomes the same words, so one comparison covers a missed signature, a
    // false one and a wrong name.
    EXPECT_EQ(kind == nullptr ? "no binary" : kind->what, c.kind == nullptr ? "no binary" : c.kind)
        << c.what;
  }
}

}  // namespace
