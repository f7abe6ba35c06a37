// Images in and out, end to end: load files as srec_cat writes and reads them land on the
// chip exactly as srec_cat reads them, whatever their layout; what is not an image is
// refused with the programmer untouched; --base moves the chip's window; images come down
// pipes; chipget writes HEX and S19 that read back as the chip, and a failed read keeps
// the file it replaced.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/e2e/e2e_util.h"
#include "tests/support/launch.h"
#include "tests/support/load_files.h"
#include "tests/support/test_support.h"

namespace {

// The console up to the explanation a failed verify of chipget ends with: a weak byte,
// unstable. Empty when that line is missing.
std::string Unexplained(const std::string& err) {
  // The search starts one character before the final newline, so it finds the newline that ends
  // the line before the last. In "a\nb\n" it starts at index 2 and finds index 1, and the last
  // line is then everything from index 2.
  size_t start = err.rfind('\n', err.size() >= 2 ? err.size() - 2 : 0);
  // The 19 characters compared are the whole prefix "chipget: unstable: ", its closing space
  // included. A console of a single line has no earlier newline and gives the empty string too, so
  // a caller's ends_with check on the result fails instead of passing by chance.
  if (start == std::string::npos || err.compare(start + 1, 19, "chipget: unstable: ") != 0) {
    return "";
  }
  // The cut keeps the newline before the explanation, so the callers can match texts that end in a
  // full line.
  return err.substr(0, start + 1);
}

// The shell's own lookup decides, so srec_cat is found wherever the PATH has it. Tests that cannot
// do without it skip themselves; HexAndS19DumpsReadBackAsTheChip leaves out just that comparison
// and checks the rest.
bool HaveSrecCat() { return std::system("command -v srec_cat >/dev/null 2>&1") == 0; }

// The result is the wait status that system() gives, not a plain exit code: a command that exits
// with 1 does not come back as 1. Compare it with 0 and nothing else, as the callers do.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// Built from a range, not from a C string, so zero bytes in an image or a UTF-16 text stay in.
std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The fixture gives each test a folder of its own, with one chip file and one trace that the runs
// of that test share. A run therefore sees what the run before it burned, unless Fresh comes
// between them. Tests that burn the chip and read it back after a dump rely on the same shared
// names.
class ImagesTest : public ::testing::Test {
 protected:
  // The path of a name in the test's folder. An empty name gives the folder itself, which one test
  // uses to cd there.
  std::string File(const std::string& name) const { return dir_.File(name); }
  std::string chip() const { return File("chip.bin"); }
  std::string trace() const { return File("trace"); }

  // A chipput run on the simulated chip, with its port accesses traced. The type goes last, so
  // args holds the options and then the image. The run has no terminal, so no one has to press the
  // key at the prompt: the end of standard input does it.
  ToolRun Put(std::vector<std::string> args, const std::string& type) {
    args.push_back(type);
    ToolRun run{"chipput", args, SimEnv(Sim(type, chip()), trace()), std::nullopt};
    run.no_terminal = true;
    return run;
  }
  // chipput - TYPE on a fresh chip, `bytes` on standard input.
  ToolResult PutPiped(const std::string& bytes, const std::string& type) {
    // A chip burned by an earlier case would hold its bytes still, so the run starts from no chip
    // file at all.
    Fresh();
    ToolRun run = Put({"-"}, type);
    run.stdin_data = bytes;
    return RunTool(run);
  }
  // Forgets the chip and the trace between two runs. Both have to go: a run may end before it
  // writes a trace, and Untouched would then judge it by the one an earlier run left. A file that
  // is not there is no error, as the result of remove is not looked at.
  void Fresh() {
    std::remove(chip().c_str());
    std::remove(trace().c_str());
  }
  // The chip as srec_cat reads `file` (in `format`), gaps erased, over the whole chip.
  std::vector<uint8_t> SrecCatReading(const std::string& file, const std::string& format,
                                      uint32_t size, const std::string& more = "") {
    // Each call writes the same reference file again, so use the bytes returned, not the file,
    // once another call has been made.
    std::string out = File("reference.bin");
    // The filters in more come before -fill, so an offset moves the records first and the fill
    // then covers 0 to size of the moved addresses. A failure is an EXPECT because gtest's ASSERT
    // macros cannot be used in a function that returns a value.
    EXPECT_EQ(Shell("srec_cat " + file + " " + format + " " + more + " -fill 0xFF 0 " +
                    std::to_string(size) + " -o " + out + " -binary 2>/dev/null"),
              0);
    // With the fill up to size, the result is as long as the chip file it is compared with, unless
    // the load file reaches beyond the chip.
    return ReadFileBytes(out);
  }
  // No line was latched and the chip is as it was: erased, or never created.
  bool Untouched(uint32_t size) {
    // The size has to be that of the run's chip type, 32768 for a 27256 or 0x2000 for a 2764: a
    // blank chip file of another length counts as touched.
    std::vector<uint8_t> burnt = ReadFileBytes(chip());
    // Two independent signs are asked for. The trace shows a command that reached the port at
    // 0x378 even if it changed no byte, and the chip file shows a changed byte whatever the trace
    // says.
    return !AnyLineCommand(ReadTrace(trace()), 0x378) &&
           (burnt.empty() || burnt == std::vector<uint8_t>(size, 0xFF));
  }
  TempDir dir_;
};

// A 2764's worth of fixture bytes in two blocks with a gap, at 0x0200 and 0x1000.
void WriteBlocks(const std::string& raw_low, const std::string& raw_high) {
  // The files hold bytes alone; the addresses come from the caller's -offset options. The low
  // block then fills 0x0200-0x07FF and the high one 0x1000-0x1EFF, which leaves gaps at the start,
  // in the middle and at the end of the 2764, where the chip has to stay at 0xFF.
  WriteFileBytes(raw_low, FixtureBytes(0x600));
  WriteFileBytes(raw_high, FixtureBytes(0xF00));
}

// For each output form srec_cat writes a load file, chipput burns it, and srec_cat reads the same
// file back as the reference. The forms vary the record length, the address width, the start
// record and the file name.
TEST_F(ImagesTest, EverySrecCatShapeIsBurnedAsSrecCatReadsIt) {
  if (!HaveSrecCat()) GTEST_SKIP() << "srec_cat (Debian srecord) is not installed";
  WriteBlocks(File("low.bin"), File("high.bin"));
  // In srec_cat's command line a filter applies to the input file it follows, so each -offset
  // moves its own block.
  const std::string input =
      File("low.bin") + " -binary -offset 0x200 " + File("high.bin") + " -binary -offset 0x1000";
  struct Shape {
    const char* options;
    const char* name;  // the file's name: by extension, or by content alone
    const char* in;    // srec_cat's input format to read it back
  } shapes[] = {
      {"-intel", "a.hex", "-intel"},
      {"-intel -obs=1", "a.dat", "-intel"},
      {"-intel -obs=255 -address-length=4", "a.ihx", "-intel"},
      {"-intel -address-length=3 -execution-start-address=0x200", "a", "-intel"},
      {"-intel -address-length=4 -execution-start-address=0x200 -obs=16", "a.mcs", "-intel"},
      // srec_cat's default: an S0, S1 data, S5, and no S9 without a start address.
      {"-motorola", "a.s19", "-motorola"},
      {"-motorola -obs=252", "a.img", "-motorola"},
      {"-motorola -address-length=3 -execution-start-address=0x200", "a.s28", "-motorola"},
      {"-motorola -address-length=4 -obs=1", "a", "-motorola"},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.options);
    // Without this a shape that burned nothing could pass on the chip the previous shape left,
    // since the shapes hold the same data.
    Fresh();
    std::string image = File(s.name);
    ASSERT_EQ(Shell("srec_cat " + input + " -o " + image + " " + s.options), 0);
    ToolResult r = RunTool(Put({image}, "2764"));
    EXPECT_EQ(r.exit_code, 0) << r.err.substr(0, 400);
    // The comparison covers the whole 0x2000 bytes, so a stray byte written into a gap fails as
    // well as a wrong data byte.
    EXPECT_EQ(ReadFileBytes(chip()), SrecCatReading(image, s.in, 0x2000));
    std::remove(image.c_str());
  }
}

// The layouts that once made chipput burn a HEX file as raw text: each is read as srec_cat
// reads the clean file.
TEST_F(ImagesTest, LayoutsAroundTheRecordsDoNotMakeAFileRaw) {
  // One block of 0x300 bytes at 0x0100. The cases disturb the text around the records and leave
  // the data alone, so one expected chip serves them all.
  const std::string hex = IntelHex({{0x0100, FixtureBytes(0x300)}});
  // The same file with bare line feeds, so that a case can put blanks and empty lines in without a
  // carriage return in the way.
  const std::string lf = [&] {
    std::string t;
    for (char c : hex) {
      if (c != '\r') t += c;
    }
    return t;
  }();
  // Index of the second line's first character. The text up to second - 1 is the first line
  // without its line feed, which is where the trailing blank goes in.
  size_t second = lf.find('\n') + 1;
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"a trailing blank on the first line", lf.substr(0, second - 1) + " \n" + lf.substr(second)},
      {"a leading blank line", "\n" + lf},
      {"a leading space", " " + lf},
      {"a UTF-8 BOM", "\xEF\xBB\xBF" + hex},
      {"an empty line in the middle", lf.substr(0, second) + "\n" + lf.substr(second)},
      {"CR LF and a Ctrl-Z", hex + "\x1a"},
      {"lower case",
       [&] {
         // Hex digits are the only letters in these records, so adding 32 to A-F puts the whole
         // file in lower case; the colons and the digits stay as they are.
         std::string t = lf;
         for (char& c : t) c = c >= 'A' && c <= 'F' ? static_cast<char>(c + 32) : c;
         return t;
       }()},
  };
  // The expected chip is built by hand, not by srec_cat, so this test also runs where srec_cat is
  // missing: 0xFF except for 0x0100-0x03FF.
  std::vector<uint8_t> want(0x2000, 0xFF);
  std::vector<uint8_t> data = FixtureBytes(0x300);
  std::copy(data.begin(), data.end(), want.begin() + 0x100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    // The extension .dat names no load format, so the records have to be recognised by what the
    // file holds.
    WriteFileBytes(File("rom.dat"), std::vector<uint8_t>(c.text.begin(), c.text.end()));
    ToolResult r = RunTool(Put({File("rom.dat")}, "2764"));
    EXPECT_EQ(r.exit_code, 0) << r.err.substr(0, 400);
    EXPECT_EQ(ReadFileBytes(chip()), want);
  }
}

// Each case has to end with exit code 65, a message that names the file and the exact reason, a
// chip and port left alone, and the image file unchanged. The line, column and address numbers in
// the expected texts follow from how the cases are built below.
TEST_F(ImagesTest, WhatIsNoImageIsRefusedWithTheProgrammerUntouched) {
  std::vector<uint8_t> d = FixtureBytes(16);
  // Differs from d in byte 5 alone, so two records at address 0, one with each, agree up to 0x0004
  // and clash at 0x0005, the address the message has to give.
  std::vector<uint8_t> other = d;
  other[5] ^= 0x01;
  std::string hex = IntelHex({{0, FixtureBytes(64)}});
  std::vector<uint8_t> s1(2 + d.size(), 0x00);  // an address of 0, then the bytes
  std::copy(d.begin(), d.end(), s1.begin() + 2);
  // In the case that mixes text and binary, the colon and "10" take columns 1 to 3, so the byte
  // 0x9F is the one in column 4. In the S5 case the count record says 2 where a single S1 record
  // comes before it.
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> options;
    std::string refusal;  // after "chipput: FILE: "
  } cases[] = {
      {"a text file",
       "Burn me\r\nplease\r\n",
       {},
       "printable text without a single Intel HEX or S-record line, almost never a ROM image; "
       "nothing was programmed; to burn its bytes as they are, use --format=raw\n"},
      {"a word without a line end",
       "hello",
       {},
       "printable text without a single Intel HEX or S-record line, almost never a ROM image; "
       "nothing was programmed; to burn its bytes as they are, use --format=raw\n"},
      {"a comment first",
       "; monitor\r\n" + hex,
       {},
       "line 1: not a record line (Intel HEX lines start with ':', S-records with S and a "
       "digit); "},
      {"a wrong count on the first line",
       ":11" + hex.substr(3),
       {},
       "line 1: the length field says 17 data bytes, the line holds 16; "},
      {"a HEX file cut short",
       hex.substr(0, hex.find(":00000001FF")),
       {},
       "line 5: the end record is missing; the file may be cut short; "},
      {"a byte given two values",
       IntelRecord(0, 0, d) + IntelRecord(0, 0, other) + IntelRecord(1, 0, {}),
       {},
       "line 2: the byte at 0x0005 differs from the one line 1 put there; "},
      {"a wrong S5 count",
       SRecord('1', s1) + SRecord('5', {0, 2}),
       {},
       "line 2: the count record says 2 data records, the file has 1 before it; "},
      {"data below --base",
       hex,
       {"--base=0x8000"},
       "bytes at 0x0000-0x003F lie outside 0x8000-0xFFFF, the 27256 at --base=0x8000; "},
      {"raw bytes forced to be HEX",
       Text(FixtureBytes(300)),
       {"--format=ihex"},
       "line 1: not a record line (Intel HEX lines start with ':', S-records with S and a "
       "digit); "},
      {"a HEX file saved as UTF-16",
       Text({0xFF, 0xFE, ':', 0,   '0', 0,   '0', 0,   '0', 0,   '0', 0,    '0',
             0,    '0',  0,   '0', 0,   '1', 0,   'F', 0,   'F', 0,   '\n', 0}),
       {},
       "UTF-16 text (it starts with a byte order mark), which chipput does not read as a load "
       "file; nothing was programmed; convert it first (iconv -f UTF-16 -t ASCII "},
      {"a raw image that starts like a record",
       ":10" + Text({0x9F, 0x00}) + Text(FixtureBytes(300)),
       {},
       "line 1: the byte 0x9F in column 4 is not a hex digit; the load file is refused, "
       "nothing was programmed; if it is a raw image, burn it with --format=raw\n"},
      {"raw bytes and --base",
       Text(FixtureBytes(300)),
       {"--base=0x100"},
       "a raw image has no addresses for --base to move; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    std::string image = File("image");
    // The file is called plain "image" in each case, so no extension hints at a format; the
    // content and the options decide.
    WriteFileBytes(image, std::vector<uint8_t>(c.text.begin(), c.text.end()));
    std::vector<std::string> args = c.options;
    args.push_back(image);
    // The type is a 27256 throughout, which is why the window at --base=0x8000 ends at 0xFFFF and
    // why Untouched is asked about 32768 bytes.
    ToolResult r = RunTool(Put(args, "27256"));
    EXPECT_EQ(r.exit_code, 65);
    // The expected text starts with the line ends before the message, so the message has to begin
    // a line of its own after an empty one. Most refusals are given as a beginning only, and what
    // follows them is left open.
    EXPECT_NE(r.err.find("\r\n\r\nchipput: " + image + ": " + c.refusal), std::string::npos)
        << r.err;
    EXPECT_TRUE(Untouched(32768));
    // A refusal must not touch the user's file either.
    EXPECT_EQ(ReadFileBytes(image), std::vector<uint8_t>(c.text.begin(), c.text.end()));
  }
}

// Load files built record by record where the reader once went its own way: each is burned
// as srec_cat reads it, or refused with the chip untouched.
TEST_F(ImagesTest, EachLoadFileIsBurnedAsSrecCatReadsItOrRefused) {
  if (!HaveSrecCat()) GTEST_SKIP() << "srec_cat (Debian srecord) is not installed";
  std::vector<uint8_t> d = FixtureBytes(16);
  // An S1 record carries its two address bytes in front of the data, so the address is part of the
  // bytes handed to SRecord.
  std::vector<uint8_t> s1(2 + d.size(), 0x00);  // an address of 0, then the bytes
  std::copy(d.begin(), d.end(), s1.begin() + 2);
  // 16 bytes from offset 0xFFF8: eight before the 64K boundary and eight after it. After an 02
  // record with segment 0x1000 they take 0x1FFF8-0x1FFFF and wrap to 0x10000-0x10007, outside the
  // window from 0x1C000. After an 04 record with 1 they run on to 0x20007, inside it. With no base
  // record they take 0xFFF8-0x10007, which fits the window from 0xC000.
  const std::string across = IntelRecord(0, 0xFFF8, d) + IntelRecord(1, 0, {});
  // One record of 16 bytes has 43 characters before its line end: the colon, 8 for count, address
  // and type, 32 for data and 2 for the checksum. Text put after it therefore starts at column 44.
  // The checksum case replaces the second checksum digit with 0 and builds the expected message
  // from the digits of this same record.
  const std::string one = IntelRecord(0, 0x100, d);
  WriteFileBytes(File("rom.bin"), FixtureBytes(4096));
  // Both files come from one raw image of 4096 bytes, so the tests have srec_cat's own line layout
  // in each format, not one made by the test helpers.
  ASSERT_EQ(Shell("srec_cat " + File("rom.bin") + " -binary -o " + File("cat.s19") +
                  " -motorola && srec_cat " + File("rom.bin") + " -binary -o " + File("cat.hex") +
                  " -intel"),
            0);
  const std::string cat_s19 = Text(ReadFileBytes(File("cat.s19")));
  const std::string cat_hex = Text(ReadFileBytes(File("cat.hex")));
  std::string cut_s19;  // srec_cat's file cut after 50 lines: data only, as head -n leaves it
  // Each turn copies one line with its line feed. The file must have at least 50 lines: past the
  // last one, find gives npos and end wraps to 0.
  for (size_t at = 0, n = 0; n < 50; ++n) {
    size_t end = cat_s19.find('\n', at) + 1;
    cut_s19 += cat_s19.substr(at, end - at);
    at = end;
  }
  struct Case {
    const char* what;
    std::string text;
    const char* format;  // srec_cat's reading of it
    std::vector<std::string> options;
    std::string refusal;  // empty: burned as srec_cat reads it; else after "chipput: FILE: "
  } cases[] = {
      {"02 data across 0xFFFF wraps inside the segment",
       IntelRecord(2, 0, {0x10, 0x00}) + across,
       "-intel",
       {"--base=0x1C000"},
       "bytes at 0x10000-0x10007 lie outside 0x1C000-0x23FFF, the 27256 at --base=0x1C000"},
      {"04 data across 0xFFFF runs on",
       IntelRecord(4, 0, {0x00, 0x01}) + across,
       "-intel",
       {"--base=0x1C000"},
       ""},
      {"data across 0xFFFF without a base record", across, "-intel", {"--base=0xC000"}, ""},
      {"an 02 record with an address field",
       IntelRecord(2, 0x10, {0x10, 0}) + one + ":00000001FF",
       "-intel",
       {},
       "line 1: a segment address record with the address field 0x0010"},
      {"an 04 record with an address field",
       IntelRecord(4, 1, {0, 0}) + one + ":00000001FF",
       "-intel",
       {},
       "line 1: a linear address record with the address field 0x0001"},
      {"a 05 record with an address field",
       one + IntelRecord(5, 0x100, {0, 0, 1, 0}) + ":00000001FF",
       "-intel",
       {},
       "line 2: a start address record with the address field 0x0100"},
      {"a lower-case S-record",
       "s" + SRecord('1', s1).substr(1) + SRecord('5', {0, 1}),
       "-motorola",
       {},
       "line 1: the record mark 's' in lower case"},
      {"a comment after a record",
       one.substr(0, one.size() - 2) + " ; boot\r\n:00000001FF",
       "-intel",
       {},
       "line 1: text after the record's checksum, from column 44"},
      {"a bad HEX checksum",
       one.substr(0, one.size() - 3) + "0\r\n:00000001FF",
       "-intel",
       {},
       "line 1: checksum mismatch: the line has 0x" + one.substr(one.size() - 4, 1) +
           "0, the record needs 0x" + one.substr(one.size() - 4, 2)},
      {"srec_cat's S-records cut after 50 lines",
       cut_s19,
       "-motorola",
       {},
       "ends without a count or end record: the file may be cut short; the load file is "
       "refused, nothing was programmed\n"},
      {"srec_cat's S-records, with their count and no end", cat_s19, "-motorola", {}, ""},
      {"srec_cat's Intel HEX", cat_hex, "-intel", {}, ""},
      {"an S9 end and no count", SRecord('1', s1) + SRecord('9', {0, 0}), "-motorola", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    std::string image = File("image.dat");
    WriteFileBytes(image, std::vector<uint8_t>(c.text.begin(), c.text.end()));
    std::vector<std::string> args = c.options;
    args.push_back(image);
    ToolResult r = RunTool(Put(args, "27256"));
    // Refused cases are done here, before srec_cat is asked: it may well read a file that chipput
    // refuses, so its reading is no reference for them.
    if (!c.refusal.empty()) {
      EXPECT_EQ(r.exit_code, 65);
      EXPECT_NE(r.err.find("\r\n\r\nchipput: " + image + ": " + c.refusal), std::string::npos)
          << r.err;
      EXPECT_TRUE(Untouched(32768));
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << r.err.substr(0, 400);
    std::string offset;
    // The 7 characters dropped are "--base=", so --base=0x1C000 becomes -offset -0x1C000. srec_cat
    // then moves the records down by the base, and the address at the base lands at 0 on the chip,
    // as it does in chipput. The first option alone is looked at, so a burned case with options
    // must have --base first.
    if (!c.options.empty()) offset = "-offset -" + c.options[0].substr(7);
    EXPECT_EQ(ReadFileBytes(chip()), SrecCatReading(image, c.format, 32768, offset));
  }
}

// objcopy's load files of a raw image, Intel HEX and S-records, burn as srec_cat reads them.
TEST_F(ImagesTest, ObjcopysLoadFilesBurnAsSrecCatReadsThem) {
  // objcopy is looked up as well, since the files under test are its output; srec_cat is the
  // reference.
  if (!HaveSrecCat() || Shell("command -v objcopy >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "srec_cat or objcopy is not installed";
  }
  WriteFileBytes(File("rom.bin"), FixtureBytes(3000));
  for (const char* format : {"ihex", "srec"}) {
    SCOPED_TRACE(format);
    Fresh();
    std::string image = File(std::string("rom.") + format);
    // With -I binary objcopy takes rom.bin as plain bytes from address 0, so the load file has no
    // sections of a real program in it.
    ASSERT_EQ(
        Shell("objcopy -I binary -O " + std::string(format) + " " + File("rom.bin") + " " + image),
        0);
    ToolResult r = RunTool(Put({image}, "2764"));
    EXPECT_EQ(r.exit_code, 0) << r.err.substr(0, 400);
    // The 3000 bytes fill less than half of a 2764, and the fill to 8192 checks that the rest
    // stays erased.
    EXPECT_EQ(ReadFileBytes(chip()),
              SrecCatReading(image, format == std::string("ihex") ? "-intel" : "-motorola", 8192));
  }
}

// Executables, objects, compressed files and archives as their own tools write them are no
// image under --format=auto, whatever their name; --format=raw burns their bytes. A ROM
// that only starts like one of them is burned.
TEST_F(ImagesTest, BinariesAndArchivesAreRefusedUntouchedUnlessForcedRaw) {
  WriteFileBytes(File("rom.bin"), FixtureBytes(3000));
  // Begins with M and Z, the mark of a DOS or Windows executable, and goes on with fixture bytes.
  // Two matching bytes must not be enough for a refusal.
  std::vector<uint8_t> mz = FixtureBytes(3000);
  mz[0] = 'M';
  mz[1] = 'Z';
  WriteFileBytes(File("mz.bin"), mz);
  // The names are part of the test: gzip's output is called rom.hex, so a load file's extension
  // must not hide what the content is. Each make command runs in the test's folder and uses bare
  // names.
  struct Case {
    const char* tool;  // the command that must be there
    std::string make;  // writes `file` from rom.bin
    const char* file;
    const char* kind;  // null: burned as a raw image
  } cases[] = {
      {"objcopy", "objcopy -I binary -O elf32-i386 rom.bin rom.o", "rom.o",
       "an ELF object or executable"},
      {"objcopy", "objcopy -I binary -O pei-x86-64 rom.bin rom.exe", "rom.exe",
       "a PE/COFF (Windows) executable"},
      {"gzip", "gzip -c rom.bin >rom.hex", "rom.hex", "gzip-compressed data"},
      {"bzip2", "bzip2 -c rom.bin >rom.bz2", "rom.bz2", "bzip2-compressed data"},
      {"xz", "xz -c rom.bin >rom.xz", "rom.xz", "xz-compressed data"},
      {"zstd", "zstd -q -c rom.bin >rom.zst", "rom.zst", "zstd-compressed data"},
      {"zip", "zip -q rom.zip rom.bin", "rom.zip", "a zip archive"},
      {"tar", "tar --format=gnu -cf rom.tar rom.bin", "rom.tar", "a tar archive"},
      {"tar", "tar --format=posix -cf rom.pax rom.bin", "rom.pax", "a tar archive"},
      {"true", "true", "mz.bin", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A missing tool drops its own row and not the whole test. The MZ row needs no tool, and names
    // the command true to get past this check.
    if (Shell("command -v " + std::string(c.tool) + " >/dev/null 2>&1") != 0) continue;
    ASSERT_EQ(Shell("cd " + File("") + " && " + c.make), 0);
    std::string image = File(c.file);
    // Read back after the tool has written it, as the bytes depend on the tool's version; the
    // expected chip is then these bytes with 0xFF up to 32768.
    std::vector<uint8_t> bytes = ReadFileBytes(image);
    std::vector<uint8_t> burnt = bytes;
    burnt.resize(32768, 0xFF);
    Fresh();
    ToolResult r = RunTool(Put({image}, "27256"));
    // The row with no kind is the one that must be burned without --format=raw.
    if (c.kind == nullptr) {
      EXPECT_EQ(r.exit_code, 0) << r.err.substr(0, 400);
      EXPECT_EQ(ReadFileBytes(chip()), burnt);
      continue;
    }
    EXPECT_EQ(r.exit_code, 65);
    EXPECT_NE(r.err.find("\r\n\r\nchipput: " + image + ": " + c.kind +
                         ", not a ROM image; nothing was programmed; "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(", or, to burn its bytes as they are, use --format=raw\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(Untouched(32768));
    // The second half of the case starts from an erased chip again, so the bytes found afterwards
    // were put there by the forced run.
    Fresh();
    r = RunTool(Put({"--format=raw", image}, "27256"));
    EXPECT_EQ(r.exit_code, 0) << r.err.substr(0, 400);
    EXPECT_EQ(ReadFileBytes(chip()), burnt);
  }
}

// The counterpart of the refusals of printable text: the same two texts, burned once --format=raw
// says they are meant.
TEST_F(ImagesTest, TextForcedRawIsBurnedAsItsBytes) {
  for (const std::string text : {"Burn me\r\nplease\r\n", "hello"}) {
    SCOPED_TRACE(text);
    Fresh();
    WriteFileBytes(File("notes.txt"), std::vector<uint8_t>(text.begin(), text.end()));
    ToolResult r = RunTool(Put({"--format=raw", File("notes.txt")}, "2764"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<uint8_t> burnt = ReadFileBytes(chip());
    // Only the start of the chip is compared, as long as the text is; the rest of the 2764 is not
    // looked at.
    EXPECT_EQ(std::string(burnt.begin(), burnt.begin() + static_cast<long>(text.size())), text);
  }
}

TEST_F(ImagesTest, SrecCatIntel16IsRefused) {
  if (!HaveSrecCat()) GTEST_SKIP() << "srec_cat (Debian srecord) is not installed";
  WriteFileBytes(File("rom.bin"), FixtureBytes(256));
  // srec_cat's -intel_16 form looks like Intel HEX but counts 16-bit words in its length field.
  // Read as bytes, each line would seem to hold twice the data it announces, so the message has to
  // name the word count and not just a wrong length.
  ASSERT_EQ(Shell("srec_cat " + File("rom.bin") + " -binary -o " + File("rom.hex") +
                  " -intel_16 2>/dev/null"),
            0);
  ToolResult r = RunTool(Put({File("rom.hex")}, "27256"));
  EXPECT_EQ(r.exit_code, 65);
  EXPECT_NE(r.err.find(": line 1: the length field counts 16-bit words"), std::string::npos)
      << r.err;
  EXPECT_TRUE(Untouched(32768));
}

// A 6502 ROM at 0xE000-0xFFFF for a 27256 that the machine maps at 0x8000.
TEST_F(ImagesTest, A6502RomLandsItsVectorsAt7FFAWithBase8000) {
  if (!HaveSrecCat()) GTEST_SKIP() << "srec_cat (Debian srecord) is not installed";
  std::vector<uint8_t> rom = FixtureBytes(0x2000);
  // The three vectors a 6502 fetches from 0xFFFA, low byte first: 0xE100 for NMI, 0xE000 for reset
  // and 0xE240 for IRQ. They are the last six bytes of the ROM, and 0xFFFA less the base 0x8000 is
  // 0x7FFA on the chip.
  const std::vector<uint8_t> vectors = {0x00, 0xE1, 0x00, 0xE0, 0x40, 0xE2};
  std::copy(vectors.begin(), vectors.end(), rom.end() - 6);
  WriteFileBytes(File("rom.bin"), rom);
  // The offset puts the 0x2000 bytes at 0xE000-0xFFFF, the addresses the processor sees, which all
  // lie beyond a 27256 that starts at 0.
  ASSERT_EQ(Shell("srec_cat " + File("rom.bin") + " -binary -offset 0xE000 -o " + File("rom.hex") +
                  " -intel"),
            0);

  ToolResult plain = RunTool(Put({File("rom.hex")}, "27256"));
  EXPECT_EQ(plain.exit_code, 65);
  // Used twice: as part of the message expected from chipput, and further down as a command given
  // to the shell. The advice therefore has to match to the letter and also work.
  const std::string hint =
      "srec_cat " + File("rom.hex") + " -intel -offset -0x8000 -o moved.hex -intel";
  EXPECT_NE(plain.err.find("bytes at 0xE000-0xFFFF lie beyond the 27256 (0x0000-0x7FFF); they "
                           "fit the 27256 at 0x8000-0xFFFF: use --base=0x8000, or move them "
                           "with " +
                           hint + "; nothing was programmed\n"),
            std::string::npos)
      << plain.err;
  EXPECT_TRUE(Untouched(32768));

  Fresh();
  ToolResult based = RunTool(Put({"--base=0x8000", File("rom.hex")}, "27256"));
  EXPECT_EQ(based.exit_code, 0) << based.err.substr(0, 300);
  std::vector<uint8_t> burnt = ReadFileBytes(chip());
  // An ASSERT, since the next line takes an iterator 0x7FFA bytes into the vector and a shorter
  // chip file would send it past the end.
  ASSERT_EQ(burnt.size(), 32768u);
  EXPECT_EQ(std::vector<uint8_t>(burnt.begin() + 0x7FFA, burnt.end()), vectors);
  EXPECT_EQ(burnt, SrecCatReading(File("rom.hex"), "-intel", 32768, "-offset -0x8000"));

  // The hint's own command makes a file that burns the same.
  std::vector<uint8_t> with_base = burnt;
  Fresh();
  // moved.hex in the hint is a bare name, so the command runs in the test's folder to leave the
  // file where File looks for it.
  ASSERT_EQ(Shell("cd " + dir_.path() + " && " + hint), 0);
  ToolResult moved = RunTool(Put({File("moved.hex")}, "27256"));
  EXPECT_EQ(moved.exit_code, 0) << moved.err.substr(0, 300);
  EXPECT_EQ(ReadFileBytes(chip()), with_base);
}

// A comment in Latin-1 made a HEX file no printable text, and it was burned as its text.
// It is a load file, by name or down a pipe, refused at the comment with the chip
// untouched; --format=raw still burns its bytes for whoever means it.
TEST_F(ImagesTest, RecordsAfterALatin1CommentAreNeverBurnedAsText) {
  // The literal is split after \xFC because a hex escape takes every hex digit that follows: with
  // the f of the next part joined on, it would be read as \xFCf.
  const std::string srec =
      "* Pr\xFC"
      "fsumme\r\n" +
      SRecords({{0, FixtureBytes(32)}});
  // Both ways in must give the same refusal. The file name or "standard input" goes in front of
  // it, and nothing may come after it on the console.
  const std::string refused =
      ": line 1: not a record line (Intel HEX lines start with ':', S-records with S and a "
      "digit); the load file is refused, nothing was programmed; if it is a raw image, burn it "
      "with --format=raw\n";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"Intel HEX", "; \xA9 1989 ACME\r\n:02000000AA5501\r\n:00000001FF\r\n"},
      {"S-records", srec},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes(c.text.begin(), c.text.end());
    WriteFileBytes(File("rom2"), bytes);
    Fresh();
    ToolResult named = RunTool(Put({File("rom2")}, "2764"));
    EXPECT_EQ(named.exit_code, 65);
    EXPECT_TRUE(named.err.ends_with("\r\nchipput: " + File("rom2") + refused)) << named.err;
    EXPECT_TRUE(Untouched(0x2000));

    Fresh();
    ToolRun piped = Put({"-"}, "2764");
    piped.stdin_data = c.text;
    ToolResult r = RunTool(piped);
    EXPECT_EQ(r.exit_code, 65);
    EXPECT_TRUE(r.err.ends_with("\r\nchipput: standard input" + refused)) << r.err;
    EXPECT_TRUE(Untouched(0x2000));

    Fresh();
    ToolResult raw = RunTool(Put({"--format=raw", File("rom2")}, "2764"));
    EXPECT_EQ(raw.exit_code, 0) << raw.err.substr(0, 300);
    std::vector<uint8_t> burnt = ReadFileBytes(chip());
    // Checked first, as the comparison below copies that many bytes from the start of the chip.
    ASSERT_GE(burnt.size(), bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(burnt.begin(), burnt.begin() + static_cast<long>(bytes.size())),
              bytes);
  }
}

TEST_F(ImagesTest, StandardInputIsAnImage) {
  std::vector<uint8_t> raw = FixtureBytes(0x2000);
  std::string s19 = SRecords({{0x0010, FixtureBytes(0x100)}});
  // The S-records put 0x100 bytes at 0x0010, so the expected chip is erased below 0x0010 and from
  // 0x0110 on. A pipe has to be searched for records just as a file is, not burned as it comes.
  std::vector<uint8_t> from_s19(0x2000, 0xFF);
  std::vector<uint8_t> d = FixtureBytes(0x100);
  std::copy(d.begin(), d.end(), from_s19.begin() + 0x10);
  struct Case {
    const char* what;
    std::string input;
    std::vector<uint8_t> chip;
  } cases[] = {{"raw", Text(raw), raw}, {"S-records", s19, from_s19}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolResult r = PutPiped(c.input, "2764");
    // Without a terminal the end of the input answers the prompt.
    EXPECT_EQ(r.exit_code, 0) << r.err.substr(0, 300);
    EXPECT_EQ(ReadFileBytes(chip()), c.chip);
  }
  Fresh();
  // No bytes are given for standard input here, which is what sets this run apart from PutPiped:
  // "-" then names a device with no image in it, and the run has to stop with 66 before any
  // prompt.
  ToolRun terminal_less = Put({"-"}, "2764");
  ToolResult r = RunTool(terminal_less);  // standard input /dev/null
  EXPECT_EQ(r.exit_code, 66);
  EXPECT_TRUE(r.err.ends_with(
      "\r\nDatoteka - ne obstaja!\a\r\nchipput: standard input: is a device, not an image file; "
      "name a file, or pipe the image in with -\n"))
      << r.err;
}

// A shell's <(...) names /dev/fd/N, a pipe.
TEST_F(ImagesTest, AProcessSubstitutionIsAnImage) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
  WriteFileBytes(File("rom.s19"), [] {
    std::string t = SRecords({{0, FixtureBytes(0x2000)}});
    return std::vector<uint8_t>(t.begin(), t.end());
  }());
  // Put supplies the simulator's settings and the missing terminal; the program and all its
  // arguments are replaced below, so the type given here serves the simulator alone.
  ToolRun run = Put({}, "2764");
  run.binary = "/bin/bash";
  // exec puts chipput in the shell's place, so the exit code read afterwards is chipput's own. The
  // substitution is bash syntax, which is why a plain sh will not do.
  run.args = {"-c", "exec " + ToolPath("chipput") + " <(cat " + File("rom.s19") + ") 2764"};
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 0) << r.err.substr(0, 300);
  EXPECT_EQ(ReadFileBytes(chip()), FixtureBytes(0x2000));
}

// Raw bytes past it are an image too large for the chip; records past it no load file.
TEST_F(ImagesTest, AnEndlessPipeIsRefusedOnceItPassesTheLargestLoadFile) {
  // Each record is 20 bytes with its line feed, so the loop stops after 209716 of them, at 4194320
  // bytes, just over the limit of 4194304. They all put the same four bytes at address 0, so no
  // clash of values can be the reason for the refusal.
  std::string records;
  while (records.size() <= (4u << 20)) records += ":0400000001020304F2\n";
  // The two inputs pass the same limit and differ in the message. The raw one is one byte over it,
  // made of a byte that is no printable ASCII and starts no record.
  struct Case {
    std::string bytes;
    std::string refusal;
  } cases[] = {
      {std::string((4 << 20) + 1, '\x81'),
       "Datoteka - je prevelika za EPROM 27256!\a\r\nchipput: -: more than 4194304 bytes, more "
       "than a 27256 holds (32768)"},
      {records,
       "chipput: standard input: more than 4194304 bytes, more than any image or load file "
       "holds; nothing was programmed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    ToolResult r = PutPiped(c.bytes, "27256");
    EXPECT_EQ(r.exit_code, 65);
    EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err.substr(0, 600);
    EXPECT_TRUE(Untouched(32768));
  }
}

// Two runs on one FIFO: the first has a writer that turns up late and must be burned, the second
// has none and must be ended by a SIGINT while it waits.
TEST_F(ImagesTest, AFifoIsWaitedForAndABreakEndsTheWait) {
  const std::string fifo = File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string hex = IntelHex({{0, FixtureBytes(0x2000)}});
  // The writer comes late, as a build step would.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Not blocking in open, so a tool that never opens the FIFO cannot hang the test.
    int fd = -1;
    // Opening a FIFO for writing without blocking fails as long as no one has it open for reading.
    // The loop asks again every 10 ms, for about 10 seconds at most.
    for (int i = 0; i < 1000 && fd < 0; ++i) {
      fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Giving up lets the thread end, so the join below returns even if the tool never opened the
    // FIFO.
    if (fd < 0) return;
    // Back to blocking, so that the write waits for a slow reader instead of coming up short when
    // the pipe is full.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    (void)!write(fd, hex.data(), hex.size());
    // Closing the last writer is what gives the tool its end of file; until then it cannot know
    // that the image is complete.
    close(fd);
  });
  ToolResult r = RunTool(Put({fifo}, "2764"));
  writer.join();
  EXPECT_EQ(r.exit_code, 0) << r.err.substr(0, 300);
  EXPECT_EQ(ReadFileBytes(chip()), FixtureBytes(0x2000));

  Fresh();
  // No thread writes this time. The signal is sent 100 ms after the line that says where the
  // programmer was found, when the tool has gone on to the image.
  ToolRun waiting = Put({fifo}, "2764");
  waiting.signal_number = SIGINT;
  waiting.signal_when = "na LPT1\r\n";
  waiting.signal_delay_ms = 100;
  ToolResult broken = RunTool(waiting);
  EXPECT_EQ(broken.exit_code, 255);
  // Nothing may follow the break: no prompt, no message about the image.
  EXPECT_TRUE(broken.err.ends_with("na LPT1\r\n^C\r\n")) << broken.err;
  EXPECT_TRUE(Untouched(0x2000));
}

// With the image on standard input, the key comes from the terminal: the tool waits for it.
TEST_F(ImagesTest, WithTheImageOnStandardInputTheKeyComesFromTheTerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // The image comes in on a pipe while the terminal is a separate pair, so the test can tell the
  // end of the image from a key.
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  const std::string hex = IntelHex({{0, FixtureBytes(64)}});
  // Written in full before the tool starts. That cannot block, as the HEX text of 64 bytes is some
  // 200 characters and a pipe holds far more.
  ASSERT_EQ(write(in[1], hex.data(), hex.size()), static_cast<ssize_t>(hex.size()));
  // Closed before Start, so the child does not inherit a write end; with one open anywhere the
  // image would have no end.
  close(in[1]);
  Launch launch{ToolPath("chipput"), {"chipput", "-", "2764"}, SimEnv(Sim("2764", chip()))};
  launch.in = in[0];
  // Both outputs go to the terminal's slave side, so everything the tool shows can be read from
  // the master.
  launch.out = launch.err = slave;
  launch.own_terminal = true;
  launch.terminal = slave;
  pid_t pid = Start(launch);
  ASSERT_GT(pid, 0);
  close(in[0]);
  std::string shown;
  // Collects the console until the text has been shown or the time is up. What it reads stays in
  // shown for the next call, so text that came early is not lost, and a text already seen is found
  // at once. The poll of 20 ms keeps the deadline in view while the tool is silent.
  auto read_until = [&](const std::string& text, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (shown.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      struct pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buf[512];
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) shown.append(buf, static_cast<size_t>(n));
      }
    }
    return shown.find(text) != std::string::npos;
  };
  EXPECT_TRUE(read_until("pritisni [space]", 20000)) << shown;  // a hang ends below
  // No key yet: the end of the image is no key.
  EXPECT_FALSE(read_until("Programiranje", 300)) << shown;
  // A space written to the master reaches the tool as if typed at its terminal.
  EXPECT_EQ(write(master, " ", 1), 1);
  bool ended = read_until("Vzami EPROM", 20000);
  EXPECT_TRUE(ended) << shown;
  // A tool that hangs is killed, or the wait on the next line would hang the test with it. The
  // exit code check then fails too, as it should.
  if (!ended) kill(pid, SIGKILL);
  EXPECT_EQ(WaitExitCode(pid), 0);
  std::vector<uint8_t> burnt = ReadFileBytes(chip());
  std::vector<uint8_t> want = FixtureBytes(64);
  // The length is tested first, so the comparison of the first 64 bytes never runs past a short or
  // missing chip file.
  EXPECT_TRUE(burnt.size() == 0x2000 && std::equal(want.begin(), want.end(), burnt.begin()));
  close(master);
  // The test keeps its own slave open until the end. On Linux, a master whose last slave is closed
  // reports an error on read, and the reading loop would turn without waiting.
  close(slave);
}

// Adds chipget to the fixture and keeps chipput, so that a dump can be burned back onto the same
// chip file. Tests write the chip file themselves first, as a read needs contents to find.
class DumpTest : public ImagesTest {
 protected:
  // The counterpart of Put for chipget. The simulator's options can spoil the reading:
  // weak=ADDRESS makes that byte read differently the second time, which fails the tool's verify.
  ToolRun Get(std::vector<std::string> args, const std::string& type,
              const std::string& sim_options = "") {
    args.push_back(type);
    ToolRun run{"chipget", args, SimEnv(Sim(type, chip(), sim_options), trace()), std::nullopt};
    run.no_terminal = true;
    return run;
  }
  // Names in the folder, hidden ones too.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, which no caller expects, so the test
    // fails there instead of reading from a null handle.
    DIR* d = opendir(dir_.path().c_str());
    while (struct dirent* e = d != nullptr ? readdir(d) : nullptr) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    if (d != nullptr) closedir(d);
    // readdir has no fixed order. The lists the tests compare with must be in byte order:
    // "dump.bin" comes before "dump.bin~", and "other" before "trace".
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Each dump is checked up to three ways: by srec_cat where it is installed, by its record types
// for S-records, and by burning it back with chipput. The rows cover the format taken from the
// extension, in both cases of letters, and an option that overrules the extension.
TEST_F(DumpTest, HexAndS19DumpsReadBackAsTheChip) {
  struct Case {
    std::vector<std::string> args;  // before the type
    const char* type;
    const char* format;  // srec_cat's name for what the file holds
  } cases[] = {
      // The largest chip: still no extended address record.
      {{File("dump.hex")}, "27256", "-intel"},
      {{File("dump.S19")}, "2764", "-motorola"},
      {{File("dump.s28")}, "2764", "-motorola"},
      {{File("dump.S37")}, "27256", "-motorola"},
      {{"--format=ihex", File("dump.txt")}, "2764", "-intel"},
      {{"-f", "srec", File("dump.bin")}, "2764", "-motorola"},
      {{"--format=raw", File("raw.hex")}, "2764", "-binary"},
  };
  for (const Case& c : cases) {
    // The file's name is the last argument in each row, so a new row has to keep it there.
    const std::string& dump = c.args.back();
    SCOPED_TRACE(dump);
    const uint32_t size = TestChipSize(c.type);
    const std::vector<uint8_t> contents = FixtureBytes(size);
    WriteFileBytes(chip(), contents);
    ToolResult r = RunTool(Get(c.args, c.type));
    ASSERT_EQ(r.exit_code, 0) << r.err.substr(0, 300);
    std::vector<uint8_t> text = ReadFileBytes(dump);
    // The row named raw.hex shows that --format=raw wins over the extension. It ends here, with
    // its bytes compared directly.
    if (std::string(c.format) == "-binary") {
      EXPECT_EQ(text, contents);
      continue;
    }
    if (HaveSrecCat()) {
      EXPECT_EQ(SrecCatReading(dump, c.format, size), contents);
    }
    // The name's address width: S2 for .s28, S3 for .s37, S1 for the rest.
    if (std::string(c.format) == "-motorola") {
      // The digit of the data records the name asks for; any name that ends in neither 28 nor 37
      // gets S1.
      char type = dump.ends_with("28") ? '2' : dump.ends_with("37") ? '3' : '1';
      std::string s(text.begin(), text.end());
      // The first line is the header, so the record type is taken from the two characters that
      // open the second line.
      EXPECT_EQ(s.substr(s.find('\n') + 1, 2), std::string("S") + type);
      // The last line is found by searching from before the final newline. Its type is 10 less the
      // data type: S1 files end with S9, S2 with S8 and S3 with S7.
      EXPECT_EQ(s.substr(s.rfind('\n', s.size() - 2) + 1, 2),
                std::string("S") + char('0' + 10 - (type - '0')));
    }
    // chipput takes it back onto an erased chip, by content alone.
    Fresh();
    ToolResult put = RunTool(Put({dump}, c.type));
    EXPECT_EQ(put.exit_code, 0) << put.err.substr(0, 300);
    EXPECT_EQ(ReadFileBytes(chip()), contents);
  }
}

// Both ways of replacing the old dump must end alike: the new reading under the dump's name, the
// old bytes under the name with a tilde, the same mode and owner, and no temporary file left over.
TEST_F(DumpTest, AFailedReadKeepsThePreviousFileAsABackup) {
  const std::vector<uint8_t> contents = FixtureBytes(32768);
  const std::vector<uint8_t> previous(1000, 0x3C);
  const std::string dump = File("dump.bin");
  struct Case {
    const char* what;
    bool second_name;  // the dump has another name, so it is written in place
  } cases[] = {{"renamed over", false}, {"written in place", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(chip(), contents);
    WriteFileBytes(dump, previous);
    // A mode unlike the usual 0644 or 0600, so the check further down shows that the backup took
    // its mode from the old file and not from a default.
    chmod(dump.c_str(), 0640);
    // A backup left by the first case would make the tool choose another name for the second, as
    // AFailedReadNeverReplacesAnyOlderFile shows.
    std::remove((dump + "~").c_str());
    std::remove(File("other").c_str());
    if (c.second_name) {
      // A second hard link makes the file one that cannot be renamed over without parting its two
      // names.
      ASSERT_EQ(link(dump.c_str(), File("other").c_str()), 0);
    }
    ToolResult r = RunTool(Get({dump}, "27256", "weak=0x1234"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(Unexplained(r.err).ends_with(
        "\r\nNapaka med branjem\a\r\nchipget: verify: 0x1234 read 0xCE "
        "first, then 0xCF; the chip does not read the same twice there "
        "(the file holds the first reading; what it held before is in " +
        dump + "~)\n"))
        << r.err;
    // The weak byte reads right the first time, 0xCE, and wrong the second, so the first reading
    // that the file has to hold is the chip's true contents.
    EXPECT_EQ(ReadFileBytes(dump), contents);
    EXPECT_EQ(ReadFileBytes(dump + "~"), previous);
    struct stat st;
    ASSERT_EQ(stat((dump + "~").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, geteuid());
    std::vector<std::string> names = {"chip.bin", "dump.bin", "dump.bin~", "trace"};
    // Index 3 is the place between "dump.bin~" and "trace", which keeps the expected list sorted
    // like the one from Names.
    if (c.second_name) names.insert(names.begin() + 3, "other");
    EXPECT_EQ(Names(), names);  // nothing hidden left behind
    std::remove(trace().c_str());
  }
}

// Two cases that must leave no tilde file: a good read over an old dump, and a failed read where
// there was no old dump to keep.
TEST_F(DumpTest, AGoodReadOrNoPreviousFileLeavesNoBackup) {
  const std::vector<uint8_t> contents = FixtureBytes(8192);
  const std::string dump = File("dump.bin");
  WriteFileBytes(chip(), contents);
  WriteFileBytes(dump, std::vector<uint8_t>(100, 0x3C));
  ToolResult good = RunTool(Get({dump}, "2764"));
  EXPECT_EQ(good.exit_code, 0);
  EXPECT_EQ(ReadFileBytes(dump), contents);
  EXPECT_EQ(Names(), (std::vector<std::string>{"chip.bin", "dump.bin", "trace"}));

  std::remove(dump.c_str());
  ToolResult fresh = RunTool(Get({dump}, "2764", "weak=5"));
  EXPECT_EQ(fresh.exit_code, 1);
  // With no earlier file the message ends after the first reading and names no backup.
  EXPECT_TRUE(Unexplained(fresh.err).ends_with("(the file holds the first reading)\n"))
      << fresh.err;
  EXPECT_EQ(Names(), (std::vector<std::string>{"chip.bin", "dump.bin", "trace"}));
}

TEST_F(DumpTest, AFailedReadNeverReplacesAnyOlderFile) {
  const std::vector<uint8_t> contents = FixtureBytes(8192);
  const std::string dump = File("p.bin");
  WriteFileBytes(chip(), contents);
  WriteFileBytes(dump, {'P', '\n'});
  WriteFileBytes(dump + "~", {'P', 'B', '\n'});  // the user's own, not a backup of ours
  std::vector<uint8_t> first_reading;
  // Each failed read keeps what the file held under the next free name.
  for (const char* kept : {"p.bin~1", "p.bin~2"}) {
    SCOPED_TRACE(kept);
    ToolResult r = RunTool(Get({dump}, "2764", "weak=3"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(Unexplained(r.err).ends_with(
        "(the file holds the first reading; what it held before is in " + File(kept) + ")\n"))
        << r.err;
    // Kept after the first run only. The second run moves this very content to p.bin~2, and
    // reading the dump again then would compare the wrong bytes.
    if (first_reading.empty()) first_reading = ReadFileBytes(dump);
    // Removed after each run, so the final list of names holds the dumps and the chip alone.
    std::remove(trace().c_str());
  }
  EXPECT_EQ(ReadFileBytes(dump + "~"), (std::vector<uint8_t>{'P', 'B', '\n'}));
  EXPECT_EQ(ReadFileBytes(dump + "~1"), (std::vector<uint8_t>{'P', '\n'}));
  EXPECT_EQ(ReadFileBytes(dump + "~2"), first_reading);
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"chip.bin", "p.bin", "p.bin~", "p.bin~1", "p.bin~2"}));
}

// What the file held cannot be put aside (here the copy of a file with another name meets
// the file size limit): a failed read then leaves the file as it was; a good one replaces
// it.
TEST_F(DumpTest, WithoutRoomForABackupOnlyAGoodReadReplacesTheFile) {
  const std::vector<uint8_t> contents = FixtureBytes(32768);
  // The sizes are chosen around the limit of 36000 set below: the new dump of 32768 bytes fits
  // under it, while a copy of the old 40000 does not. So the backup fails and the dump itself
  // could still be written.
  const std::vector<uint8_t> previous(40000, 0x3C);
  const std::string dump = File("dump.bin");
  struct Case {
    const char* what;
    const char* sim_options;
    int exit_code;
    bool replaced;
  } cases[] = {{"a failed read", "weak=5", 1, false}, {"a good read", "", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(chip(), contents);
    // The link left by the first case has to go, or link would fail because the name exists.
    std::remove(File("other").c_str());
    WriteFileBytes(dump, previous);
    ASSERT_EQ(link(dump.c_str(), File("other").c_str()), 0);
    ToolRun run = Get({"-q", dump}, "27256", c.sim_options);
    run.env.erase("LPTBURN_TRACE");  // it would meet the limit too
    run.file_size_limit = 36000;
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(ReadFileBytes(dump), c.replaced ? contents : previous);
    // Both names must show the same content. After the good read that proves the file was written
    // in place, as a rename would have left the old bytes under the other name.
    EXPECT_EQ(ReadFileBytes(File("other")), c.replaced ? contents : previous);
    if (!c.replaced) {
      EXPECT_TRUE(Unexplained(r.err).ends_with(
          "(the file is left as it was, since what it held could not be "
          "kept (File too large), and the first reading was not saved)\n"))
          << r.err;
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"chip.bin", "dump.bin", "other"}));
  }
}

// Several names for standard output, each to be written as it is: no temporary file, no backup,
// and no file called "-" in the folder.
TEST_F(DumpTest, APipeOrStandardOutputIsWrittenStraightThrough) {
  const std::vector<uint8_t> contents = FixtureBytes(8192);
  struct Case {
    std::vector<std::string> args;  // before the type
    bool hex;
  } cases[] = {
      {{"-"}, false},
      {{"/dev/stdout"}, false},
      {{"/dev/fd/1"}, false},
      {{"/proc/self/fd/1"}, false},
      {{"-f", "ihex", "-"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    WriteFileBytes(chip(), contents);
    ToolResult r = RunTool(Get(c.args, "2764"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (c.hex) {
      // The first record has the length 0x20, so 32 bytes, at address 0 with type 00: the data
      // starts at once, with no address record before it. The last record ends in a bare line
      // feed.
      EXPECT_TRUE(r.out.starts_with(":20000000")) << r.out.substr(0, 40);
      EXPECT_TRUE(r.out.ends_with(":00000001FF\n"));
    } else {
      EXPECT_EQ(r.out, Text(contents));
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"chip.bin", "trace"}));
    std::remove(trace().c_str());
  }
}

// A reader that takes part of the dump and goes (head -c 100) ends chipget with 74 and a
// line naming it, never a disk fault or a run-time error.
TEST_F(DumpTest, AReaderThatClosesStandardOutputIsNamedSo) {
  // The size matters for the HEX cases. At 32 bytes a record, 32768 bytes make 1024 lines of 76
  // characters, about 78000 in all, more than the 65536 bytes a Linux pipe holds by default. The
  // tool therefore has to notice that its reader has gone, and cannot finish into the pipe's
  // buffer.
  WriteFileBytes(chip(), FixtureBytes(32768));
  // env -i passes on just the variables named here, so settings of the machine cannot change the
  // run. chip.bin is a bare name, which works because the command first changes to the test's
  // folder.
  const std::string chipget = "env -i PATH=\"$PATH\" LC_ALL=C LPTBURN_LPT1=sim:27256:chip.bin " +
                              std::string("LPTBURN_LPT2=none ") + ToolPath("chipget");
  // In a pipeline PIPESTATUS[0] is chipget's own exit code, where $? would be that of head or
  // true. In the row with >(...) the wait lets head finish, so that taken is complete when the
  // test reads it. The commands run inside single quotes and must not contain one.
  struct Case {
    std::string command;  // in bash, in the test's folder: leaves err, code and taken there
    std::string line;     // the last on the console, after "chipget: "
    size_t taken;
  } cases[] = {
      {chipget +
           " -f ihex - 27256 </dev/null 2>err | head -c 100 >taken; echo ${PIPESTATUS[0]} >code",
       "standard output was closed by its reader; the dump there is cut short\n", 100},
      {chipget +
           " --format=raw - 27256 </dev/null 2>err | true >taken; echo ${PIPESTATUS[0]} >code",
       "standard output was closed by its reader; the dump there is cut short\n", 0},
      // A shell's >(...) is a pipe of its own name.
      {chipget + " -f ihex >(head -c 100 >taken) 27256 </dev/null 2>err; echo $? >code; wait $!",
       "/dev/fd/63: the pipe was closed by its reader; the dump there is cut short\n", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // An earlier case's file would otherwise be measured again if this one never made its own.
    std::remove(File("taken").c_str());
    // setsid: no terminal, so the end of standard input answers the prompt.
    std::string run = "cd " + dir_.path() + " && setsid -w bash -c '" + c.command + "'";
    // This is the status of the last command in the row, the echo or the wait, and says nothing
    // about chipget; its code is read from the file below.
    ASSERT_EQ(Shell(run), 0);
    EXPECT_EQ(Text(ReadFileBytes(File("code"))), "74\n");
    std::string err = Text(ReadFileBytes(File("err")));
    EXPECT_TRUE(err.ends_with("\r\nchipget: " + c.line))
        << err.substr(err.size() > 300 ? err.size() - 300 : 0);
    EXPECT_EQ(err.find("dmesg"), std::string::npos);
    // The reader got what it asked for before it left: 100 bytes for head, none for true.
    EXPECT_EQ(ReadFileBytes(File("taken")).size(), c.taken);
  }
}

// Raw bytes would only garble a terminal: "-" there is refused before the prompt.
TEST_F(DumpTest, ARawDumpToATerminalIsRefused) {
  WriteFileBytes(chip(), FixtureBytes(8192));
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // The messages go through a pipe of their own, apart from the terminal on standard output, so
  // the whole of standard error can be read to its end.
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  Launch launch{
      ToolPath("chipget"), {"chipget", "-", "2764"}, SimEnv(Sim("2764", chip()), trace())};
  launch.out = slave;
  launch.err = err[1];
  launch.no_terminal = true;
  pid_t pid = Start(launch);
  ASSERT_GT(pid, 0);
  // The test's copy of the write end has to be closed, or the reading loop below would never see
  // the end of the pipe.
  close(err[1]);
  std::string shown;
  char buf[4096];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
    shown.append(buf, static_cast<size_t>(n));
  close(err[0]);
  EXPECT_EQ(WaitExitCode(pid), 5);
  EXPECT_TRUE(
      shown.ends_with("chipget: standard output: is a terminal; redirect it to a file (> "
                      "dump.bin) or a pipe (| xxd), or name the file\n"))
      << shown;
  // No prompt was shown, and the trace below has no command on the lines: the refusal comes before
  // the user is asked to put a chip in.
  EXPECT_EQ(shown.find("Vstavi"), std::string::npos);
  EXPECT_FALSE(AnyLineCommand(ReadTrace(trace()), 0x378));
  close(master);
  close(slave);
}

// The simulator's chip file as the dump would change the chip under the reading, and as
// chipput's image the user's image would become whatever the chip came to hold.
TEST_F(DumpTest, TheChipFileIsNeitherTheDumpNorTheImage) {
  const std::vector<uint8_t> contents = FixtureBytes(8192);
  WriteFileBytes(chip(), contents);
  // A symbolic and a hard link give the chip file two more names. Comparing paths would miss both,
  // so the tool has to tell that they are one file.
  ASSERT_EQ(symlink(chip().c_str(), File("link").c_str()), 0);
  ASSERT_EQ(link(chip().c_str(), File("hard").c_str()), 0);
  for (const std::string& name : {chip(), File("link"), File("hard")}) {
    SCOPED_TRACE(name);
    ToolResult r = RunTool(Get({name}, "2764"));
    EXPECT_EQ(r.exit_code, 78);
    // The whole console is compared, not just its end: the refusal comes before even the banner.
    EXPECT_EQ(r.err, "chipget: the dump " + name + " and the chip file " + chip() +
                         " of LPTBURN_LPT1 are one file; name another file for one of them\n");
    EXPECT_EQ(ReadFileBytes(chip()), contents);
    EXPECT_EQ(Names(), (std::vector<std::string>{"chip.bin", "hard", "link"}));  // no trace
  }
  // For chipput one name is enough, the hard link, whose path has nothing in common with the
  // chip's but the folder. --format=raw keeps any judgement of the content out of the result.
  ToolResult put = RunTool(Put({"--format=raw", File("hard")}, "2764"));
  EXPECT_EQ(put.exit_code, 78) << put.err;
  EXPECT_EQ(put.err, "chipput: the image " + File("hard") + " and the chip file " + chip() +
                         " of LPTBURN_LPT1 are one file; name another file for one of them\n");
  EXPECT_EQ(ReadFileBytes(chip()), contents);
}

}  // namespace
