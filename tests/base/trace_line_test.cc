// The trace line: written as printf's form would write it, read back to the same access,
// anything else refused; the run line, whose words come back as they were and never end
// it early; and a file's lines read whole across the reader's pieces.
#include "base/trace_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using trace_line::Access;
using trace_line::Kind;

const Access kEdges[] = {{0, true, 0x378, 0x0F},          {999, false, 0x379, 0x00},
                         {1000, true, 0x40, 0xFF},        {1001, false, 0x20, 0x20},
                         {UINT64_MAX, true, 0x0, 0xA0},   {123456789012345, false, 0xFFFF, 0x05},
                         {5000000000, true, 0x1000, 0x7F}};

// The line is made by hand; printf's form is the reference.
TEST(TraceLineTest, HasPrintfsFormAtTheEdgesAndReadsBackAsItWas) {
  for (const Access& c : kEdges) {
    char expected[64];
    snprintf(expected, sizeof expected, "%llu.%03llu %s %x %02x\n",
             static_cast<unsigned long long>(c.ns / 1000),
             static_cast<unsigned long long>(c.ns % 1000), c.out ? "out" : "in", c.port, c.value);
    std::string line = trace_line::Line(c);
    EXPECT_EQ(line, expected) << c.ns;
    Access back{};
    line.pop_back();
    ASSERT_EQ(trace_line::Read(line, back), Kind::kAccess) << line;
    EXPECT_EQ(back.ns, c.ns);
    EXPECT_EQ(back.out, c.out);
    EXPECT_EQ(back.port, c.port);
    EXPECT_EQ(back.value, c.value);
  }
}

TEST(TraceLineTest, ReadsWhatAPersonMightWriteAndRefusesTheRest) {
  struct Case {
    const char* line;
    Kind kind;
    uint64_t ns = 0;
  } cases[] = {
      {"12.5 out 378 0f", Kind::kAccess, 12500},  // fewer decimals mean what they say
      {"12 in 379 7f", Kind::kAccess, 12000},
      {"  12.000\tout  37A  1 \r", Kind::kAccess, 12000},
      {"", Kind::kBlank},
      {" \t", Kind::kBlank},
      {"# run chipchk 2026-12-26T05:59:41.123Z chipchk 27256", Kind::kRun},
      {"# run", Kind::kRun},
      {"# running", Kind::kComment},
      {"# a note", Kind::kComment},
      {"12.0001 out 378 0f", Kind::kBad},  // past the nanosecond
      {"12. out 378 0f", Kind::kBad},
      {"-1.000 out 378 0f", Kind::kBad},
      {"12.000 put 378 0f", Kind::kBad},
      {"12.000 outs 378 0f", Kind::kBad},
      {"12.000 out 10000 0f", Kind::kBad},  // no port past 16 bits
      {"12.000 out 378 100", Kind::kBad},   // no value past a byte
      {"12.000 out 378", Kind::kBad},
      {"12.000 out 378 0f x", Kind::kBad},
      {"12.000 out 378 0g", Kind::kBad},
      {"99999999999999999999.000 out 378 0f", Kind::kBad},  // past 64 bits of nanoseconds
      {"$timescale 1 ns $end", Kind::kBad},
  };
  for (const Case& c : cases) {
    Access a{};
    EXPECT_EQ(trace_line::Read(c.line, a), c.kind) << c.line;
    if (c.kind == Kind::kAccess) {
      EXPECT_EQ(a.ns, c.ns) << c.line;
    }
  }
}

// Words as a user may type them, each read back from the run line as it was, the line
// one line whatever they hold.
const char* const kAwkwardWords[] = {
    "chipput",
    "--base=0x1000",
    "my image.bin",
    "it's",
    "",
    "a\\b",
    "$HOME",
    "two\nlines",
    "tab\there",
    "\r",
    "\x1b[2J",
    "\x7f",
    "\xc2\x9b",
    "čip.bin",
    "\xff\xfe",
    "'",
    "\\'",
    "--",
    "-",
    "a\n1.000 out 378 00",
    // Bytes that are no UTF-8: a lone C1 byte, a cut character, a surrogate, an overlong
    // form, past U+10FFFF.
    "\x9b",
    "\xe2\x82",
    "\xed\xa0\x80",
    "\xc0\xaf",
    "\xf4\x90\x80\x80",
};

TEST(RunLineTest, EveryWordReadsBackAndNoneEndsTheLine) {
  trace_line::Run run{"chipput", "2026-12-26T05:59:41.123Z", {}};
  for (const char* word : kAwkwardWords) run.words.emplace_back(word);
  run.words.emplace_back(std::string("nul\0inside", 10));
  std::string line = trace_line::RunLine(run);
  ASSERT_EQ(line.back(), '\n');
  line.pop_back();
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('\r'), std::string::npos);
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos);
  // An 8-bit terminal takes a lone 0x9b for a control too.
  for (const char* raw : {"\x9b", "\xff", "\xe2\x82'", "\xed", "\xc0", "\xf4"}) {
    EXPECT_EQ(line.find(raw), std::string::npos) << raw;
  }
  Access a{};
  ASSERT_EQ(trace_line::Read(line, a), Kind::kRun);
  trace_line::Run back;
  ASSERT_TRUE(trace_line::ReadRun(line, back)) << line;
  EXPECT_EQ(back.tool, run.tool);
  EXPECT_EQ(back.start, run.start);
  EXPECT_EQ(back.words, run.words);
}

TEST(RunLineTest, ALineThatDoesNotReadIsNamedSo) {
  for (const char* line : {"# run", "# run chipput", "# run chipput 'unclosed", "# run chipput x",
                           "# run chipput 2026 $'\\q'", "# run chipput 2026 'a'x'"}) {
    trace_line::Run run;
    EXPECT_FALSE(trace_line::ReadRun(line, run)) << line;
  }
  trace_line::Run run;
  EXPECT_TRUE(trace_line::ReadRun("# run chipchk 2026-01-02T03:04:05.006Z", run));
  EXPECT_TRUE(run.words.empty());
}

TEST(RunLineTest, StartTimeIsUtcToTheMillisecond) {
  EXPECT_EQ(trace_line::UtcTime({1798264781, 123999999}), "2026-12-26T05:59:41.123Z");
  EXPECT_EQ(trace_line::UtcTime({0, 0}), "1970-01-01T00:00:00.000Z");
}

// Lines cut by the reader's 64 KiB pieces come whole; a last line without its end too.
TEST(TraceLineTest, LineReaderGivesEveryLineWholeAcrossItsPieces) {
  TempDir dir;
  std::string path = dir.File("trace");
  std::string text;
  std::vector<std::string> expected;
  for (uint64_t i = 0; i < 20000; ++i) {
    std::string line = trace_line::Line({i * 1001, i % 3 == 0, 0x378, static_cast<uint8_t>(i)});
    line.pop_back();
    expected.push_back(line);
    text += line + "\n";
  }
  expected.emplace_back("");
  text += "\n";
  expected.emplace_back("# no line end");
  text += "# no line end";
  WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  trace_line::LineReader lines(fd);
  std::vector<std::string> got;
  std::string_view line;
  while (lines.Next(line)) {
    got.emplace_back(line);
    EXPECT_EQ(lines.Number(), got.size());
  }
  close(fd);
  EXPECT_EQ(lines.Error(), 0);
  EXPECT_EQ(got, expected);
}

TEST(TraceLineTest, LineReaderNamesAReadThatFails) {
  TempDir dir;
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  trace_line::LineReader lines(fd);
  std::string_view line;
  EXPECT_FALSE(lines.Next(line));
  EXPECT_EQ(lines.Error(), EISDIR);
  close(fd);
}

}  // namespace
