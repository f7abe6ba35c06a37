// The load-file decision and the strict reader: what they take, what they refuse and how
// they say so. The good shapes are what objcopy and srec_cat write, byte for byte.
#include "image/load_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/load_files.h"
#include "tests/support/test_support.h"

namespace {

// Goes by the string's length and not by a terminator, so the NUL bytes in the test contents
// survive.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Steps by 7 modulo 256: a start of 0x31 gives 31 38 3F 46 and so on. As 7 is odd, 256 bytes in a
// row hold each byte value once, so a byte put at a wrong nearby address shows up.
std::vector<uint8_t> Data(uint32_t size, uint8_t start) {
  std::vector<uint8_t> d(size);
  for (uint32_t i = 0; i < size; ++i) d[i] = static_cast<uint8_t>(start + i * 7);
  return d;
}

// The image is kept next to the result because a refusal is checked on both: its message and what
// it leaves in the buffer.
struct Decoded {
  LoadResult result;
  std::vector<uint8_t> image;
};

Decoded Decode(const std::string& text, LoadTarget target) {
  // The buffer starts as zeros, not as 0xFF, so when a test finds it erased, the decoder itself
  // must have written that. It has the size of a 27256 even when the target names a smaller chip.
  Decoded d{{}, std::vector<uint8_t>(32768, 0x00)};
  // Fills in just the fields a caller left at zero or empty. The messages expected below therefore
  // start with "img.hex: " and name a 27256 unless the test sets its own name or type.
  if (target.chip_size == 0) target.chip_size = 32768;
  if (target.name.empty()) target.name = "img.hex";
  if (target.type.empty()) target.type = "27256";
  d.result = DecodeLoadFile(Bytes(text), d.image, target);
  return d;
}
Decoded Decode(const std::string& text) { return Decode(text, {}); }

// The base counts only together with its flag, so a helper that sets both keeps a test from giving
// an address that would be taken as not given.
LoadTarget Based(uint32_t base) {
  LoadTarget t;
  t.base_given = true;
  t.base = base;
  return t;
}

// `text` (ASCII) in code units of `width` bytes, optionally after a byte order mark.
std::string Wide(const std::string& text, size_t width, bool big, bool bom) {
  std::string out;
  auto unit = [&](uint32_t u) {
    for (size_t k = 0; k < width; ++k) {
      // The shift picks which byte of the unit goes out next. In two bytes the mark 0xFEFF becomes
      // FF FE little-endian and FE FF big-endian; in four bytes big-endian it becomes 00 00 FE FF.
      size_t shift = 8 * (big ? width - 1 - k : k);
      out += static_cast<char>((u >> shift) & 0xFF);
    }
  };
  if (bom) unit(0xFEFF);
  // The cast keeps a negative char from being extended into the upper bytes of the unit. One char
  // makes one unit, so the result is right for ASCII alone.
  for (char c : text) unit(static_cast<uint8_t>(c));
  return out;
}

// 0xFF is what an erased EPROM cell reads as, so an image full of it would change nothing on a
// blank chip.
bool AllErased(const std::vector<uint8_t>& image) {
  return std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0xFF; });
}

// What gzip makes of an empty input.
const std::string kEmptyGzip(
    "\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00", 20);

// The rows fix the order of the tests. Gzip data and UTF-16 text are told as such even when named
// .hex; a record line outweighs the name rom.bin; an extension such as .hex or .S19 makes other
// bytes a load file; what is left is split into text and raw. A first line with a wrong count
// still means a load file, so that the reader can refuse it by its line number instead of it being
// burned as an image.
TEST(LoadFileTest, DecidesByContentThenNameThenText) {
  const std::string rec = ":0400000001020304F2\n:00000001FF\n";
  // These stand for a real image. The same bytes are tried under several names, so that where the
  // answer changes, the name alone caused it.
  std::vector<uint8_t> binary = FixtureBytes(256);
  struct Case {
    const char* what;
    std::string content;
    const char* name;
    FileShape shape;
  } cases[] = {
      {"a record first", rec, "rom.bin", FileShape::kLoadFile},
      {"a BOM first", "\xEF\xBB\xBF" + rec, "rom.bin", FileShape::kLoadFile},
      {"blank lines and blanks first", "\r\n  \n\t  " + rec, "rom", FileShape::kLoadFile},
      {"a trailing blank on the first line", ":0400000001020304F2 \n:00000001FF\n", "rom",
       FileShape::kLoadFile},
      {"a wrong record count on the first line", ":0500000001020304F2\n", "rom",
       FileShape::kLoadFile},
      {"an S-record first", "S1070000010203046E\n", "", FileShape::kLoadFile},
      {"a comment first, records after", "; monitor 1.2\n" + rec, "rom", FileShape::kLoadFile},
      {"text with a record further down", "ROM image\n\nmade by hand\n" + rec + "\x1a", "",
       FileShape::kLoadFile},
      {"raw bytes", std::string(binary.begin(), binary.end()), "rom.bin", FileShape::kRaw},
      {"raw bytes named .hex", std::string(binary.begin(), binary.end()), "rom.hex",
       FileShape::kLoadFile},
      {"raw bytes named .S19", std::string(binary.begin(), binary.end()), "dir/ROM.S19",
       FileShape::kLoadFile},
      {"raw bytes named .mot", std::string(binary.begin(), binary.end()), "a.mot",
       FileShape::kLoadFile},
      {"a name that only looks like one", std::string(binary.begin(), binary.end()), "dir.hex/rom",
       FileShape::kRaw},
      {"printable text", "Hello, world!\r\n\tThis is no ROM.\r\n", "notes", FileShape::kText},
      {"UTF-8 text", "Navodila za \xC4\x8Dip\n", "", FileShape::kText},
      {"text with a Ctrl-Z", "Hello\n\x1a", "", FileShape::kText},
      {"an S that starts a word", "S5 is a car\nSome text\n", "", FileShape::kText},
      {"a colon and no digit", ":-)\n", "", FileShape::kText},
      {"text with one control byte", "Hello\x01world\n", "", FileShape::kRaw},
      {"a word without a line end", "hello", "", FileShape::kText},
      {"a UTF-8 word without a line end", "\xC4\x8Dip", "", FileShape::kText},
      {"words without a line end", "Burn me, please", "", FileShape::kText},
      {"one long line without a line end", std::string(20000, 'x'), "rom.bin", FileShape::kText},
      {"printable bytes that are no word", "147:=@CF", "", FileShape::kRaw},
      {"a single letter", "Z", "", FileShape::kRaw},
      {"empty", "", "", FileShape::kRaw},
      {"UTF-16LE with a BOM", Wide(rec, 2, false, true), "u16s.dat", FileShape::kWideText},
      {"UTF-16BE with a BOM", Wide(rec, 2, true, true), "", FileShape::kWideText},
      {"UTF-32LE with a BOM", Wide(rec, 4, false, true), "", FileShape::kWideText},
      {"UTF-32BE with a BOM", Wide(rec, 4, true, true), "", FileShape::kWideText},
      {"UTF-16LE without a BOM", Wide(rec, 2, false, false), "", FileShape::kWideText},
      {"UTF-16 named .hex", Wide(rec, 2, false, true), "rom.hex", FileShape::kWideText},
      {"UTF-16 text of no load file", Wide("Navodila\r\n", 2, false, true), "",
       FileShape::kWideText},
      {"UTF-16 with a letter beyond ASCII", std::string("\xFF\xFE\x0D\x01\n\0", 6), "",
       FileShape::kWideText},
      {"a dump that starts FF FE", "\xFF\xFE" + std::string(binary.begin(), binary.end()), "",
       FileShape::kRaw},
      {"a BOM and nothing after it", "\xFF\xFE", "", FileShape::kRaw},
      {"a few bytes with zeros between", std::string("A\0\n\0", 4), "", FileShape::kRaw},
      {"CR-only line ends", ":0400000001020304F2\r:00000001FF\r", "", FileShape::kLoadFile},
      {"gzip named .hex", kEmptyGzip, "rom.hex", FileShape::kBinary},
  };
  for (const Case& c : cases) {
    // The extension must end the last part of the path: dir.hex/rom stays raw although ".hex"
    // occurs in it.
    EXPECT_EQ(DecideShape(Bytes(c.content), c.name), c.shape) << c.what;
  }
}

// A comment in a code page other than UTF-8 makes a load file no printable text; its good
// record lines still make it one. Bytes that hold a record by chance, or a load file among
// other data, stay a raw image.
TEST(LoadFileTest, RecordsAmongBytesNoTextHoldsDecideByWholeGoodLines) {
  const std::string rec = ":0400000001020304F2\n:00000001FF\n";
  const std::string srec = "S1070000010203046E\r\nS9030000FC\r\n";
  auto text = [](const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); };
  // 512 bytes in steps of 7 run through the 256 values twice, so control bytes, CR and LF are all
  // there and the "code" falls into lines of its own.
  const std::string code = text(Data(512, 3));  // every byte value, line ends among them
  const std::string fixture = text(FixtureBytes(1024));
  // Some rows form pairs. The broken data record after a Latin-1 comment makes a load file when a
  // good end record follows, and a raw image when it stands alone. Complete record lines, even a
  // whole load file of 256 bytes, do not win when 512 bytes of other data stand on both sides of
  // them.
  struct Case {
    const char* what;
    std::string content;
    FileShape shape;
  } cases[] = {
      // Its data record's checksum is wrong; the end record is good.
      {"a Latin-1 comment before Intel HEX",
       "; \xA9 1989 ACME\r\n:02000000AA5501\r\n:00000001FF\r\n", FileShape::kLoadFile},
      {"a Latin-1 comment before S-records",
       "* Pr\xFC"
       "fsumme gepr\xFC"
       "ft\r\nS00600004844521B\r\n" +
           srec,
       FileShape::kLoadFile},
      {"a CP852 comment", "; P\xFD\xA1li\xE7 \xA7lu\x9Cou\x9Fk\xEC k\x85\xE5\n" + rec,
       FileShape::kLoadFile},
      {"a UTF-8 comment",
       "; P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD\n" + rec,
       FileShape::kLoadFile},
      {"a control byte in a comment, records the most",
       "; \x1B[1mACME\x1B[0m\r\n" + IntelHex({{0, FixtureBytes(64)}}), FileShape::kLoadFile},
      {"Latin-1 text without a record",
       "Gr\xFC\xDF"
       "e aus M\xFCnchen\r\n",
       FileShape::kRaw},
      {"Latin-1 text with only a broken record", "; \xA9\r\n:02000000AA5501\r\n", FileShape::kRaw},
      {"code holding two record lines", code + "\r\n" + rec + code, FileShape::kRaw},
      {"code holding a load file", code + "\n" + IntelHex({{0, FixtureBytes(256)}}) + code,
       FileShape::kRaw},
      {"fixture bytes holding a record line", fixture + "\n" + rec + fixture, FileShape::kRaw},
      {"fixture bytes holding a record fragment", fixture + ":0400000001020304F2" + fixture,
       FileShape::kRaw},
      {"code holding an S1 fragment", code + "S1070000010203046E" + code, FileShape::kRaw},
      {"a fixture image", fixture, FileShape::kRaw},
      {"a whole 27256 of fixture bytes", text(FixtureBytes(32768)), FileShape::kRaw},
  };
  for (const Case& c : cases) {
    // The name "rom" has no extension, so the content alone decides here.
    EXPECT_EQ(DecideShape(Bytes(c.content), "rom"), c.shape) << c.what;
  }
}

TEST(LoadFileTest, WideTextIsToldWhatItIsAndHowToConvertIt) {
  const std::string rec = ":0400000001020304F2\n:00000001FF\n";
  // The first two rows start with a byte order mark, so iconv is given plain UTF-16 or UTF-32 and
  // finds the order itself; the third has none, so the order must be spelled out as UTF-16BE. A
  // name with a blank is quoted so the command can be pasted into a shell. For "-" there is no
  // file to name, so the command starts with "..." in a pipe.
  struct Case {
    std::string content;
    const char* name;
    std::string line;
  } cases[] = {
      {Wide(rec, 2, false, true), "u16s.dat",
       "u16s.dat: UTF-16 text (it starts with a byte order mark), which chipput does not read "
       "as a load file; nothing was programmed; convert it first (iconv -f UTF-16 -t ASCII "
       "u16s.dat | chipput - 27256), or, to burn its bytes as they are, use --format=raw"},
      {Wide(rec, 4, true, true), "my rom.hex",
       "my rom.hex: UTF-32 text (it starts with a byte order mark), which chipput does not read "
       "as a load file; nothing was programmed; convert it first (iconv -f UTF-32 -t ASCII 'my "
       "rom.hex' | chipput - 27256), or, to burn its bytes as they are, use --format=raw"},
      {Wide(rec, 2, true, false), "-",
       "standard input: UTF-16BE text, which chipput does not read as a load file; nothing was "
       "programmed; convert it first (... | iconv -f UTF-16BE -t ASCII | chipput - 27256), or, "
       "to burn its bytes as they are, use --format=raw"},
  };
  for (const Case& c : cases) {
    // The chip type is passed in because it ends up in the suggested command, where chipput needs
    // it after the input.
    EXPECT_EQ(WideTextRefusal(Bytes(c.content), c.name, "27256"), c.line);
  }
}

TEST(LoadFileTest, BinariesAreToldWhatTheyAreAndHowToGetAnImage) {
  // The literal is split after \x7F because E is a hex digit too, and the escape would otherwise
  // swallow it.
  std::string elf(
      "\x7F"
      "ELF\x01\x01\x01",
      7);
  // 52 bytes is the length of a 32-bit ELF header, which the class byte 01 asks for.
  elf.resize(52, 'Z');
  std::string tar(512, '\0');
  // The magic is eight bytes, "ustar", a NUL and "00", so its length is given to get past the NUL.
  // It replaces eight zeros, which keeps the block at 512 bytes.
  tar.replace(257, 8,
              std::string("ustar\0"
                          "00",
                          8));
  // The letters of "ustar" sum to 559, the two '0' digits add 96 and the checksum field as eight
  // spaces adds 256: 911, which is octal 1617. Any other change to the block needs a new sum here,
  // or it is no longer told as a tar archive.
  tar.replace(148, 8, std::string("0001617\0", 8));  // its bytes' sum, this field as spaces
  // The ELF rows show how the output name is made. An extension is replaced, so rom.elf becomes
  // rom.hex; a name that ends in .hex already gets a second one, since objcopy would otherwise
  // write over its input; the dot in the directory v1.0 is not taken for an extension. Standard
  // input has no name to reuse, so FILE stands in for it.
  struct Case {
    std::string content;
    const char* name;
    std::string line;
  } cases[] = {
      {elf, "build/rom.elf",
       "build/rom.elf: an ELF object or executable, not a ROM image; nothing was programmed; "
       "make a load file of it first (objcopy -O ihex build/rom.elf build/rom.hex, then chipput "
       "build/rom.hex 27256), or, to burn its bytes as they are, use --format=raw"},
      {elf, "v1.0/my rom.hex",
       "v1.0/my rom.hex: an ELF object or executable, not a ROM image; nothing was programmed; "
       "make a load file of it first (objcopy -O ihex 'v1.0/my rom.hex' 'v1.0/my rom.hex.hex', "
       "then chipput 'v1.0/my rom.hex.hex' 27256), or, to burn its bytes as they are, use "
       "--format=raw"},
      {elf, "v1.0/firmware",
       "v1.0/firmware: an ELF object or executable, not a ROM image; nothing was programmed; "
       "make a load file of it first (objcopy -O ihex v1.0/firmware v1.0/firmware.hex, then "
       "chipput v1.0/firmware.hex 27256), or, to burn its bytes as they are, use --format=raw"},
      {elf, "-",
       "standard input: an ELF object or executable, not a ROM image; nothing was programmed; "
       "make a load file of it first (objcopy -O ihex FILE FILE.hex, then chipput FILE.hex "
       "27256), or, to burn its bytes as they are, use --format=raw"},
      {kEmptyGzip, "rom.bin.gz",
       "rom.bin.gz: gzip-compressed data, not a ROM image; nothing was programmed; unpack it "
       "first (gzip -dc rom.bin.gz | chipput - 27256), or, to burn its bytes as they are, use "
       "--format=raw"},
      {kEmptyGzip, "-",
       "standard input: gzip-compressed data, not a ROM image; nothing was programmed; unpack "
       "it first (... | gzip -dc | chipput - 27256), or, to burn its bytes as they are, use "
       "--format=raw"},
      {tar, "roms.tar",
       "roms.tar: a tar archive, not a ROM image; nothing was programmed; unpack it first (tar "
       "-xf roms.tar) and name the image it holds, or, to burn its bytes as they are, use "
       "--format=raw"},
  };
  for (const Case& c : cases) {
    // The whole line is compared, so a change of wording, quoting or suggested command in the
    // refusal must be made here as well.
    EXPECT_EQ(BinaryRefusal(Bytes(c.content), c.name, "27256"), c.line);
  }
}

// `base` is the part of the load address above 16 bits. It is 0 where the forty bytes are at
// 0x0100, and 0x10000 where an 02 or 04 record lifts them to 0x12300.
struct Shape {
  const char* what;
  std::string text;
  uint32_t base;
};

// Forty bytes at 0x0100 (0x12300 where the shape needs a higher address), as the tools
// wrote them.
const Shape kToolShapes[] = {
    {"objcopy ihex",
     ":1001000031383F464D545B626970777E858C939A97\n"
     ":10011000A1A8AFB6BDC4CBD2D9E0E7EEF5FC030A87\n"
     ":0801200011181F262D343B428B\n"
     ":0400000300000100F8\n"
     ":00000001FF\n",
     0x0},
    {"objcopy srec",
     "S00E00002F6465762F7374646F7574B1\n"
     "S113010031383F464D545B626970777E858C939A93\n"
     "S1130110A1A8AFB6BDC4CBD2D9E0E7EEF5FC030A83\n"
     "S10B012011181F262D343B4287\n"
     "S9030100FB\n",
     0x0},
    {"srec_cat intel block 1",
     ":020000040000FA\n"
     ":0101000031CD\n"
     ":0101010038C5\n"
     ":010102003FBD\n"
     ":0101030046B5\n"
     ":010104004DAD\n"
     ":0101050054A5\n"
     ":010106005B9D\n"
     ":010107006295\n"
     ":01010800698D\n"
     ":010109007085\n"
     ":01010A00777D\n"
     ":01010B007E75\n"
     ":01010C00856D\n"
     ":01010D008C65\n"
     ":01010E00935D\n"
     ":01010F009A55\n"
     ":01011000A14D\n"
     ":01011100A845\n"
     ":01011200AF3D\n"
     ":01011300B635\n"
     ":01011400BD2D\n"
     ":01011500C425\n"
     ":01011600CB1D\n"
     ":01011700D215\n"
     ":01011800D90D\n"
     ":01011900E005\n"
     ":01011A00E7FD\n"
     ":01011B00EEF5\n"
     ":01011C00F5ED\n"
     ":01011D00FCE5\n"
     ":01011E0003DD\n"
     ":01011F000AD5\n"
     ":0101200011CD\n"
     ":0101210018C5\n"
     ":010122001FBD\n"
     ":0101230026B5\n"
     ":010124002DAD\n"
     ":0101250034A5\n"
     ":010126003B9D\n"
     ":010127004295\n"
     ":00000001FF\n",
     0x0},
    {"srec_cat intel block 16",
     ":020000040000FA\n"
     ":1001000031383F464D545B626970777E858C939A97\n"
     ":10011000A1A8AFB6BDC4CBD2D9E0E7EEF5FC030A87\n"
     ":0801200011181F262D343B428B\n"
     ":00000001FF\n",
     0x0},
    {"srec_cat intel block 255",
     ":020000040000FA\n"
     ":2801000031383F464D545B626970777E858C939AA1A8AFB6BDC4CBD2D9E0E7EEF5FC030A11181F262D343B42DB\n"
     ":00000001FF\n",
     0x0},
    {"srec_cat motorola block 1",
     "S0220000687474703A2F2F737265636F72642E736F75726365666F7267652E6E65742F1D\n"
     "S104010031C9\n"
     "S104010138C1\n"
     "S10401023FB9\n"
     "S104010346B1\n"
     "S10401044DA9\n"
     "S104010554A1\n"
     "S10401065B99\n"
     "S10401076291\n"
     "S10401086989\n"
     "S10401097081\n"
     "S104010A7779\n"
     "S104010B7E71\n"
     "S104010C8569\n"
     "S104010D8C61\n"
     "S104010E9359\n"
     "S104010F9A51\n"
     "S1040110A149\n"
     "S1040111A841\n"
     "S1040112AF39\n"
     "S1040113B631\n"
     "S1040114BD29\n"
     "S1040115C421\n"
     "S1040116CB19\n"
     "S1040117D211\n"
     "S1040118D909\n"
     "S1040119E001\n"
     "S104011AE7F9\n"
     "S104011BEEF1\n"
     "S104011CF5E9\n"
     "S104011DFCE1\n"
     "S104011E03D9\n"
     "S104011F0AD1\n"
     "S104012011C9\n"
     "S104012118C1\n"
     "S10401221FB9\n"
     "S104012326B1\n"
     "S10401242DA9\n"
     "S104012534A1\n"
     "S10401263B99\n"
     "S10401274291\n"
     "S5030028D4\n",
     0x0},
    {"srec_cat motorola block 16",
     "S0220000687474703A2F2F737265636F72642E736F75726365666F7267652E6E65742F1D\n"
     "S113010031383F464D545B626970777E858C939A93\n"
     "S1130110A1A8AFB6BDC4CBD2D9E0E7EEF5FC030A83\n"
     "S10B012011181F262D343B4287\n"
     "S5030003F9\n",
     0x0},
    {"srec_cat motorola block 255",
     "S0220000687474703A2F2F737265636F72642E736F75726365666F7267652E6E65742F1D\n"
     "S12B010031383F464D545B626970777E858C939AA1A8AFB6BDC4CBD2D9E0E7EEF5FC030A11181F262D343B42D7\n"
     "S5030001FB\n",
     0x0},
    {"srec_cat intel address length 2",
     ":2001000031383F464D545B626970777E858C939AA1A8AFB6BDC4CBD2D9E0E7EEF5FC030A2F\n"
     ":0801200011181F262D343B428B\n"
     ":00000001FF\n",
     0x0},
    {"srec_cat intel 02 records",
     ":020000021000EC\n"
     ":1023000031383F464D545B626970777E858C939A75\n"
     ":10231000A1A8AFB6BDC4CBD2D9E0E7EEF5FC030A65\n"
     ":0823200011181F262D343B4269\n"
     ":00000001FF\n",
     0x10000},
    {"srec_cat intel 04 records",
     ":020000040001F9\n"
     ":1023000031383F464D545B626970777E858C939A75\n"
     ":10231000A1A8AFB6BDC4CBD2D9E0E7EEF5FC030A65\n"
     ":0823200011181F262D343B4269\n"
     ":00000001FF\n",
     0x10000},
    {"srec_cat motorola S2",
     "S0220000687474703A2F2F737265636F72642E736F75726365666F7267652E6E65742F1D\n"
     "S21400010031383F464D545B626970777E858C939A92\n"
     "S214000110A1A8AFB6BDC4CBD2D9E0E7EEF5FC030A82\n"
     "S20C00012011181F262D343B4286\n"
     "S5030003F9\n",
     0x0},
    {"srec_cat motorola S3",
     "S0220000687474703A2F2F737265636F72642E736F75726365666F7267652E6E65742F1D\n"
     "S3150000010031383F464D545B626970777E858C939A91\n"
     "S31500000110A1A8AFB6BDC4CBD2D9E0E7EEF5FC030A81\n"
     "S30D0000012011181F262D343B4285\n"
     "S5030003F9\n",
     0x0},
    {"intel 03 start",
     ":020000020000FC\n"
     ":2001000031383F464D545B626970777E858C939AA1A8AFB6BDC4CBD2D9E0E7EEF5FC030A2F\n"
     ":0801200011181F262D343B428B\n"
     ":0400000300001234B3\n"
     ":00000001FF\n",
     0x0},
    {"intel 05 start",
     ":020000040000FA\n"
     ":2001000031383F464D545B626970777E858C939AA1A8AFB6BDC4CBD2D9E0E7EEF5FC030A2F\n"
     ":0801200011181F262D343B428B\n"
     ":0400000500001234B1\n"
     ":00000001FF\n",
     0x0},
    {"motorola S9 start",
     "S0220000687474703A2F2F737265636F72642E736F75726365666F7267652E6E65742F1D\n"
     "S123010031383F464D545B626970777E858C939AA1A8AFB6BDC4CBD2D9E0E7EEF5FC030A2B\n"
     "S10B012011181F262D343B4287\n"
     "S5030002FA\n"
     "S9030100FB\n",
     0x0},
    {"motorola S8 start",
     "S0220000687474703A2F2F737265636F72642E736F75726365666F7267652E6E65742F1D\n"
     "S22400010031383F464D545B626970777E858C939AA1A8AFB6BDC4CBD2D9E0E7EEF5FC030A2A\n"
     "S20C00012011181F262D343B4286\n"
     "S5030002FA\n"
     "S804000100FA\n",
     0x0},
    {"motorola S7 start",
     "S0220000687474703A2F2F737265636F72642E736F75726365666F7267652E6E65742F1D\n"
     "S3250000010031383F464D545B626970777E858C939AA1A8AFB6BDC4CBD2D9E0E7EEF5FC030A29\n"
     "S30D0000012011181F262D343B4285\n"
     "S5030002FA\n"
     "S70500000100F9\n",
     0x0},

};

// The size must be 0x100 + 40 = 0x128, the end of the highest byte given, and not the chip's size.
// The 0x100 bytes below the data, which no record mentions, must read 0xFF although the buffer
// started as zeros. ASSERT leaves just this helper, so a caller's loop goes on to its next shape.
void ExpectFortyBytesAt0100(const Decoded& d) {
  ASSERT_EQ(d.result.kind, LoadResult::Kind::kImage) << d.result.message;
  std::vector<uint8_t> want(0x128, 0xFF);
  std::vector<uint8_t> data = Data(40, 0x31);
  std::copy(data.begin(), data.end(), want.begin() + 0x100);
  EXPECT_EQ(d.result.size, 0x128u);
  EXPECT_EQ(std::vector<uint8_t>(d.image.begin(), d.image.begin() + 0x128), want);
}

TEST(LoadFileTest, ReadsWhatObjcopyAndSrecCatWrite) {
  for (const Shape& s : kToolShapes) {
    SCOPED_TRACE(s.what);
    // Without a base the chip's window starts at address 0, so these texts are decoded with the
    // default target.
    if (s.base == 0) {
      ExpectFortyBytesAt0100(Decode(s.text));
      continue;
    }
    // 0x12300 with the chip from 0x12200: the bytes land at 0x0100.
    ExpectFortyBytesAt0100(Decode(s.text, Based(s.base + 0x2200)));
  }
}

// Expects lines that end in '\n' alone, as the tool shapes do; a text with CRLF already in it
// would get a second '\r'.
std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string Lower(std::string text) {
  // Only A to F are changed, which leaves the S of an S-record a capital. That matters because a
  // lower-case 's' as the record mark is refused.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c + 32) : c; });
  return text;
}

TEST(LoadFileTest, TakesTheLayoutsEditorsAndOldToolsLeave) {
  // The indexes pick one text of each kind, objcopy's Intel HEX and srec_cat's S-records in blocks
  // of 16, so a row put in before them in kToolShapes changes what is tested here.
  for (const Shape& s : {kToolShapes[0], kToolShapes[6]}) {
    const std::string& t = s.text;
    size_t second = t.find('\n') + 1;
    std::string spaced;
    // Each line must end in '\n'. Without it `end` would be npos, `end + 1` would wrap to 0 and
    // the loop would start over without end.
    for (size_t at = 0, end; at < t.size(); at = end + 1) {
      end = t.find('\n', at);
      spaced += "  " + t.substr(at, end - at) + " \t\n";
    }
    // The variants in turn: CRLF ends, a trailing Ctrl-Z, both together, a UTF-8 byte order mark,
    // blank lines before, between and after the records, blanks around each line, and lower-case
    // hex digits. None of them may move or drop a byte.
    for (const std::string& text :
         {Crlf(t), t + "\x1a", Crlf(t) + "\x1a", "\xEF\xBB\xBF" + t, "\n\r\n   \n" + t,
          t.substr(0, second) + "\n\r\n" + t.substr(second), t + "\n\n  \n", spaced, Lower(t)}) {
      // The brackets make the right side a std::string first; two C strings can't be added. Twenty
      // characters of the text are enough to tell the variants apart from one another in most
      // cases.
      SCOPED_TRACE(s.what + (" / " + text.substr(0, 20)));
      ExpectFortyBytesAt0100(Decode(text));
    }
  }
}

TEST(LoadFileTest, LinesMayEndInACarriageReturnAlone) {
  for (const Shape& s : {kToolShapes[0], kToolShapes[6]}) {
    std::string cr = s.text;
    std::replace(cr.begin(), cr.end(), '\n', '\r');
    SCOPED_TRACE(s.what);
    ExpectFortyBytesAt0100(Decode(cr));
  }
  // Still counted as lines: a fault is named by the same line number.
  std::string cut = kToolShapes[0].text.substr(0, kToolShapes[0].text.find(":00000001FF"));
  // The text without its end record is a fault that is found only after the last line, so the
  // number in the message depends on all the lines having been counted.
  std::string cr = cut;
  std::replace(cr.begin(), cr.end(), '\n', '\r');
  EXPECT_EQ(Decode(cr).result.message, Decode(cut).result.message);
  // Equal messages alone would also pass if both texts were refused for some other reason, so the
  // intended fault is checked by name.
  EXPECT_NE(Decode(cut).result.message.find("the end record is missing"), std::string::npos);
}

// A line-1 refusal under auto, or one of a file that holds bytes no text holds, may be a
// raw image's: it names --format=raw. A bad line in a text that was taken as records up
// to there, or in a file forced to be a load file, does not.
TEST(LoadFileTest, ARefusalThatMayBeARawImageNamesFormatRaw) {
  const std::string good = ":0400000001020304F2\n:00000001FF\n";
  const std::string hint = "; if it is a raw image, burn it with --format=raw";
  LoadTarget ihex;
  ihex.kind = ImageFormat::kIhex;
  struct Case {
    std::string text;
    LoadTarget target;
    std::string why;
    bool hint;
  } cases[] = {
      {std::string(":10\x01\x9F\x00\x7E", 7) + "\n",
       {},
       "line 1: the byte 0x01 in column 4 is not a hex digit",
       true},
      {std::string(":10\x01\x9F", 5), ihex, "line 1: the byte 0x01 in column 4", false},
      {std::string("\x00\x13\xC3\x10\x00", 5), {}, "line 1: not a record line", true},
      {":04000000010203\t04F2\n:00000001FF\n", {}, "line 1: a tab (0x09) in column 16", true},
      {"Some notes\n" + good,
       {},
       "line 1: not a record line (Intel HEX lines start with ':', "
       "S-records with S and a digit)",
       true},
      {good.substr(0, 20) + std::string(":0400100\x00"
                                        "1\n",
                                        11),
       {},
       "line 2: a NUL (0x00) in column 9",
       true},
      {good.substr(0, 20) + "Some notes\n", {}, "line 2: not a record line", false},
      // Comments in an 8-bit code page: the file is a load file, refused at the comment.
      {"; \xA9 1989 ACME\r\n:02000000AA5501\r\n:00000001FF\r\n",
       {},
       "line 1: not a record line",
       true},
      {good.substr(0, 20) +
           "; Pr\xFC"
           "fsumme\n" +
           good.substr(20),
       {},
       "line 2: not a record line",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Decoded r = Decode(c.text, c.target);
    EXPECT_EQ(r.result.kind, LoadResult::Kind::kBadLine);
    EXPECT_EQ(r.result.message.find("img.hex: " + c.why), 0u) << r.result.message;
    // Comparing against the flag checks both ways: the hint must end the message where it is
    // expected and must not end it elsewhere.
    EXPECT_EQ(r.result.message.ends_with(hint), c.hint) << r.result.message;
  }
}

TEST(LoadFileTest, CountsAndRepeatsThatAgree) {
  std::vector<uint8_t> d = Data(16, 0x40);
  // The first two bytes are the address 0x0100, high byte first, since an S1 record holds its
  // address ahead of its data.
  std::vector<uint8_t> s1 = {0x01, 0x00};
  s1.insert(s1.end(), d.begin(), d.end());
  // A count record counts records and not distinct bytes, so the same S1 twice needs a 2. In the
  // HEX row the second record starts at 0x108 with d[8], the byte the first one put there, and so
  // repeats it without conflict. The first row has no end record: a matching count after the last
  // data is enough to show that the file is whole.
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"S5 of two",
       SRecord('0', {0, 0, 'x'}) + SRecord('1', s1) + SRecord('1', s1) + SRecord('5', {0, 2})},
      {"S6 of one", SRecord('1', s1) + SRecord('6', {0, 0, 1}) + SRecord('9', {0, 0})},
      {"S5 of one, an S8 end", SRecord('1', s1) + SRecord('5', {0, 1}) + SRecord('8', {0, 1, 0})},
      {"the same bytes twice in HEX",
       IntelRecord(0, 0x100, d) +
           IntelRecord(0, 0x108, std::vector<uint8_t>(d.begin() + 8, d.end())) +
           IntelRecord(1, 0, {})},
  };
  for (const Case& c : cases) {
    Decoded r = Decode(c.text);
    ASSERT_EQ(r.result.kind, LoadResult::Kind::kImage) << c.what << ": " << r.result.message;
    // 0x110 is the address 0x100 plus 16 bytes; the repeated records must not make the image
    // longer.
    EXPECT_EQ(r.result.size, 0x110u) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(r.image.begin() + 0x100, r.image.begin() + 0x110), d) << c.what;
  }
}

TEST(LoadFileTest, EveryBadLineIsRefusedByNumberAndNothingIsLeft) {
  std::string good = IntelHex({{0, Data(48, 0x40)}});  // three data lines, then the end
  std::string bad_sum = good;
  bad_sum[bad_sum.find("\r\n:", bad_sum.find("\r\n:") + 1) - 1] ^= 0x01;  // line 2
  std::string line1 = good.substr(0, 45), rest = good.substr(45);
  std::vector<uint8_t> d = Data(16, 0x40);
  std::vector<uint8_t> s1 = {0x01, 0x00};
  s1.insert(s1.end(), d.begin(), d.end());
  std::vector<uint8_t> other = d;
  // Turns the 0x55 at index 3 into 0x45. Loaded over `d` at 0x0100, the first byte in conflict is
  // therefore the one at 0x0103.
  other[3] ^= 0x10;
  std::string intel16 =
      ":010000040000FB\n:"
      "10000000372D293FAE20FF8560A8922A72599B7536F87571C0B32992F4BB68CFD0E43BBA62\n:00000001FF\n";
  LoadTarget ihex;
  ihex.kind = ImageFormat::kIhex;
  struct Case {
    std::string text;
    std::string why;
    LoadTarget target;
  } cases[] = {
      {bad_sum, "line 2: checksum mismatch", {}},
      {good.substr(0, good.find(":00000001FF")), "line 4: the end record is missing", {}},
      {good + ":00000001FF\r\n", "line 5: a line after the end record", {}},
      {line1 + "hello\r\n" + rest, "line 2: not a record", {}},
      {"; made by hand\r\n" + good, "line 1: not a record", {}},
      {":0500000001020304F2\r\n" + good,
       "line 1: the length field says 5 data bytes, the line holds 4",
       {}},
      {line1 + ":10001000" + std::string(31, 'A') + "\r\n" + rest,
       "line 2: an odd number of hex digits",
       {}},
      {line1 + ":1000100G\r\n" + rest, "line 2: 'G' in column 9 is not a hex digit", {}},
      {line1 + "S9030000FC\r\n" + rest, "line 2: a record of the other kind", {}},
      {line1 + ":00000001FF\r\n", "", {}},
      {":0400000001020304F2\r\n:0200000601FFF8\r\n:00000001FF\r\n",
       "line 2: an unknown record type 06",
       {}},
      {":0100000101FD\r\n", "line 1: an end record with data", {}},
      {"S4030000FC\r\n", "line 1: an unknown record type S4", {}},
      {":00000001FF\r\nS\r\n", "line 2: a line after the end record", {}},
      {"S\r\n", "line 1: too short for an S-record", {}},
      {":\r\n", "line 1: too short for an Intel HEX record", {}},
      {SRecord('1', s1) + SRecord('1', s1) + SRecord('5', {0, 3}),
       "line 3: the count record says 3 data records, the file has 2 before it",
       {}},
      {SRecord('1', s1) + SRecord('9', {0, 0}) + SRecord('1', s1),
       "line 3: a line after the end record",
       {}},
      {IntelRecord(0, 0x100, d) + "\r\n" + IntelRecord(0, 0x100, other) + IntelRecord(1, 0, {}),
       "line 3: the byte at 0x0103 differs from the one line 1 put there",
       {}},
      {intel16,
       "line 1: the length field counts 16-bit words (INHX16, as srec_cat -intel_16 writes)",
       {}},
      {SRecord('1', s1), "line 1: not an Intel HEX record (--format=ihex)", ihex},
      // Each checksum refusal says what the line has and what the record needs.
      {":0100000041FF\r\n:00000001FF\r\n",
       "line 1: checksum mismatch: the line has 0xFF, the record needs 0xBE",
       {}},
      {"S107000001020304EF\r\n",
       "line 1: checksum mismatch: the line has 0xEF, the record needs 0xEE",
       {}},
      // Base and start records keep their value in the data; the address field is 0000.
      {IntelRecord(2, 0x0010, {0x10, 0x00}) + IntelRecord(1, 0, {}),
       "line 1: a segment address record with the address field 0x0010; it must be 0000",
       {}},
      {IntelRecord(4, 0x8000, {0x00, 0x01}) + IntelRecord(1, 0, {}),
       "line 1: a linear address record with the address field 0x8000; it must be 0000",
       {}},
      {IntelRecord(0, 0x100, d) + IntelRecord(3, 0x0001, {0, 0, 0x12, 0x34}) +
           IntelRecord(1, 0, {}),
       "line 2: a start address record with the address field 0x0001; it must be 0000",
       {}},
      {IntelRecord(5, 0x1000, {0, 0, 0x12, 0x34}) + IntelRecord(1, 0, {}),
       "line 1: a start address record with the address field 0x1000; it must be 0000",
       {}},
      // srec_cat skips a lower-case s as garbage: taking it would burn what it leaves out.
      {"s1070000010203046E\r\nS5030001FB\r\n",
       "line 1: the record mark 's' in lower case; an S-record starts with a capital S",
       {}},
      {SRecord('1', s1) + "s9030000FC\r\n", "line 2: the record mark 's' in lower case", {}},
      // A comment after a record is named as that, not as a bad hex digit.
      {":0400000001020304F2 ; four bytes\r\n:00000001FF\r\n",
       "line 1: text after the record's checksum, from column 20; a record line holds nothing "
       "after its checksum",
       {}},
      {"S1070000010203046E\t* four\r\nS5030001FB\r\n",
       "line 1: text after the record's checksum, from column 19",
       {}},
      // A file cut at a line boundary: nothing after its last data says it is whole.
      {SRecord('0', {0, 0, 'x'}) + SRecord('1', s1) + SRecord('1', s1),
       "ends without a count or end record: the file may be cut short; the load file is "
       "refused, nothing was programmed",
       {}},
      {SRecord('1', s1) + SRecord('5', {0, 1}) + SRecord('1', s1),
       "ends without a count or end record: the file may be cut short",
       {}},
      {SRecord('0', {0, 0, 'x'}), "ends without a count or end record", {}},
  };
  for (const Case& c : cases) {
    // An empty `why` stands for a text with nothing to refuse, to which the checks below do not
    // apply.
    if (c.why.empty()) continue;
    Decoded r = Decode(c.text, c.target);
    EXPECT_EQ(r.result.kind, LoadResult::Kind::kBadLine) << c.why;
    // Position 0 means that the message starts with these words, so a right reason behind a wrong
    // line number fails.
    EXPECT_EQ(r.result.message.find("img.hex: " + c.why), 0u) << c.why << " / " << r.result.message;
    EXPECT_NE(r.result.message.find("; the load file is refused, nothing was programmed"),
              std::string::npos);
    // Lines before the bad one may have been good and already placed, yet none of their bytes may
    // stay, or a caller that went on to use the buffer would burn part of a file.
    EXPECT_TRUE(AllErased(r.image)) << c.why;
  }
}

// After an 02 record an offset past 0xFFFF wraps inside the segment, as srec_cat reads it;
// after an 04 record, or none, the same data runs on.
TEST(LoadFileTest, OnlyASegmentWrapsAtItsEnd) {
  std::vector<uint8_t> d = Data(16, 0x31);
  // Eight of the sixteen bytes fill offsets 0xFFF8 to 0xFFFF, and the other eight are the ones
  // that either wrap or run on.
  std::string data = IntelRecord(0, 0xFFF8, d) + IntelRecord(1, 0, {});
  // Segment 0x1000 starts at 0x1000 * 16 = 0x10000, so the first half lands at 0x1FFF8 and the
  // second wraps to 0x10000. The window from 0x1C000 holds the first half and not the second, so
  // the message shows exactly which bytes wrapped.
  Decoded segment = Decode(IntelRecord(2, 0, {0x10, 0x00}) + data, Based(0x1C000));
  EXPECT_EQ(segment.result.kind, LoadResult::Kind::kBeyondChip);
  EXPECT_EQ(segment.result.message,
            "img.hex: bytes at 0x10000-0x10007 lie outside 0x1C000-0x23FFF, the 27256 at "
            "--base=0x1C000; nothing was programmed");
  EXPECT_TRUE(AllErased(segment.image));

  for (const std::string& base : {IntelRecord(4, 0, {0x00, 0x01}), std::string()}) {
    SCOPED_TRACE(base.empty() ? "no base record" : "04");
    // The window is placed 0x3FF8 below the data in both cases: 0x1FFF8 - 0x1C000 after the 04
    // record and 0xFFF8 - 0xC000 without one. The sixteen bytes are then expected in one piece
    // from 0x3FF8 to 0x4007 of the image, across the 64 KB line.
    uint32_t file_base = base.empty() ? 0xC000 : 0x1C000;
    Decoded linear = Decode(base + data, Based(file_base));
    ASSERT_EQ(linear.result.kind, LoadResult::Kind::kImage) << linear.result.message;
    EXPECT_EQ(std::vector<uint8_t>(linear.image.begin() + 0x3FF8, linear.image.begin() + 0x4008),
              d);
  }
  // Within its segment, 02 data lands at segment * 16 + offset.
  std::vector<uint8_t> eight(d.begin(), d.begin() + 8);
  Decoded inside = Decode(
      IntelRecord(2, 0, {0x10, 0x00}) + IntelRecord(0, 0x7FF8, eight) + IntelRecord(1, 0, {}),
      Based(0x10000));
  // The eight bytes end at 0x17FFF, the last address of a 32 KB window from 0x10000, so this also
  // covers data that reaches the chip's end without passing it.
  ASSERT_EQ(inside.result.kind, LoadResult::Kind::kImage) << inside.result.message;
  EXPECT_EQ(std::vector<uint8_t>(inside.image.begin() + 0x7FF8, inside.image.begin() + 0x8000),
            eight);
}

// The base that is offered is the lowest address rounded down to a multiple of the chip's size:
// 0xE000 gives 0x8000 for 32 KB, and stays 0xE000 for 8 KB because it is a multiple of 0x2000. It
// is offered only if that window holds all the data.
TEST(LoadFileTest, DataBeyondTheChipIsRefusedWithTheWindowThatHoldsIt) {
  // A 6502 ROM at 0xE000-0xFFFF: on a 27256 its window is 0x8000-0xFFFF.
  Decoded rom = Decode(IntelHex({{0xE000, Data(0x2000, 0x11)}}));
  EXPECT_EQ(rom.result.kind, LoadResult::Kind::kBeyondChip);
  EXPECT_EQ(rom.result.message,
            "img.hex: bytes at 0xE000-0xFFFF lie beyond the 27256 (0x0000-0x7FFF); they fit the "
            "27256 at 0x8000-0xFFFF: use --base=0x8000, or move them with srec_cat img.hex "
            "-intel -offset -0x8000 -o moved.hex -intel; nothing was programmed");
  EXPECT_TRUE(AllErased(rom.image));
  LoadTarget small;
  // The size and the type name are separate fields: the window is worked out from the one and the
  // message names the other, so a test has to set both.
  small.chip_size = 8192;
  small.type = "2764";
  Decoded s19 = Decode(SRecords({{0xE000, Data(0x2000, 0x11)}}), small);
  // The name is still the default img.hex, yet the command says -motorola and moved.s19: the kind
  // of records found in the file decides this, not its extension.
  EXPECT_NE(s19.result.message.find("use --base=0xE000, or move them with srec_cat img.hex "
                                    "-motorola -offset -0xE000 -o moved.s19 -motorola"),
            std::string::npos)
      << s19.result.message;
  LoadTarget spaced = small;
  spaced.name = "my rom's.s19";
  Decoded quoted = Decode(SRecords({{0xE000, Data(0x2000, 0x11)}}), spaced);
  // Inside single quotes a shell can't escape a quote, so the name is closed, an escaped quote is
  // added and the name is opened again.
  EXPECT_NE(quoted.result.message.find("srec_cat 'my rom'\\''s.s19' -motorola"), std::string::npos)
      << quoted.result.message;
  // The data spans 0x0000 to 0x900F, which is 0x9010 addresses and more than the chip's 0x8000, so
  // no base could help and none is suggested.
  Decoded apart = Decode(SRecords({{0, Data(16, 1)}, {0x9000, Data(16, 2)}}));
  EXPECT_EQ(apart.result.message,
            "img.hex: bytes at 0x9000-0x900F lie beyond the 27256 (0x0000-0x7FFF); the data "
            "(0x0000-0x900F) does not fit in one 27256; nothing was programmed");
  // 0x7000 to 0x8FFF is short enough for the chip but crosses 0x8000, so neither aligned window
  // holds it. A base at the lowest address does, and the message says what that base means.
  Decoded straddling = Decode(IntelHex({{0x7000, Data(0x2000, 3)}}));
  EXPECT_NE(straddling.result.message.find(
                "no window aligned to the chip's size holds them all, but --base=0x7000 puts the "
                "lowest at chip address 0"),
            std::string::npos)
      << straddling.result.message;
}

TEST(LoadFileTest, BaseMovesTheChipsWindow) {
  std::vector<uint8_t> rom = Data(0x2000, 0x11);
  Decoded based = Decode(IntelHex({{0xE000, rom}}), Based(0x8000));
  ASSERT_EQ(based.result.kind, LoadResult::Kind::kImage) << based.result.message;
  // The size is the whole chip because the last byte, 0xFFFF - 0x8000 = 0x7FFF, is the chip's
  // last.
  EXPECT_EQ(based.result.size, 0x8000u);
  // The reset vectors at 0xFFFA-0xFFFF are at the chip's 0x7FFA-0x7FFF.
  EXPECT_EQ(std::vector<uint8_t>(based.image.begin() + 0x7FFA, based.image.end()),
            std::vector<uint8_t>(rom.end() - 6, rom.end()));
  // The ROM starts at 0xE000 - 0x8000 = 0x6000 in the chip; below that the file says nothing, so
  // the bytes must be 0xFF and not the zeros the buffer held.
  EXPECT_TRUE(std::all_of(based.image.begin(), based.image.begin() + 0x6000,
                          [](uint8_t b) { return b == 0xFF; }));

  // One block lies below the window, one inside it and one above. The message must list both that
  // miss, in address order, and leave out the one that fits.
  Decoded outside =
      Decode(IntelHex({{0x0000, Data(16, 1)}, {0x8000, Data(16, 2)}, {0x10000, Data(32, 3)}}),
             Based(0x8000));
  EXPECT_EQ(outside.result.kind, LoadResult::Kind::kBeyondChip);
  EXPECT_EQ(outside.result.message,
            "img.hex: bytes at 0x0000-0x000F, 0x10000-0x1001F lie outside 0x8000-0xFFFF, the "
            "27256 at --base=0x8000; nothing was programmed");
  // The block at 0x8000 was within the window, but a refusal leaves nothing of it behind either.
  EXPECT_TRUE(AllErased(outside.image));
}

TEST(LoadFileTest, StandardInputIsNamedSo) {
  LoadTarget stdin_target;
  stdin_target.name = "-";
  // A text refused on its first line is used because such a message holds both the name and the
  // line number; "-" must not show up in it as if it were a file's name.
  Decoded d = Decode("S4030000FC\n", stdin_target);
  EXPECT_EQ(d.result.message.find("standard input: line 1: "), 0u) << d.result.message;
}

}  // namespace
