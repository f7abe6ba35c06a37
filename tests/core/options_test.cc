// The option parser: what each command line gives the tool, and why a bad one is refused.
#include "core/options.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/help.h"
#include "image/image_formats.h"
#include "tests/support/test_support.h"

namespace {

// Runs command lines through the option parser and compares the outcome with tables, then holds
// the documents to the parser's own option table. ParseWords turns a row's words into an argv, and
// Positional takes the arguments left over from the result. For the documents, ReadSpelling turns
// each option entry of a man page or of --help into a Spelt; the sorted lists must equal
// TableSpelling's, so a difference in letter, name, value or optional mark fails.
struct Line {
  std::vector<std::string> words;  // after the tool's name
  std::vector<std::string> positional;
  std::string refusal;  // a piece of it; empty: accepted
};

// The words and the argv are static so that pointers into them outlive the call. The next call
// replaces both, so a caller must be done with one result's words before it parses again.
options::Parsed ParseWords(ToolKind tool, std::vector<std::string> words) {
  static std::vector<std::string> keep;
  keep = std::move(words);
  keep.insert(keep.begin(), "tool");
  static std::vector<char*> argv;
  argv.clear();
  // Pointers are taken only after the insert above: it moves the strings, and a short string keeps
  // its characters inside itself, so an earlier pointer would go stale.
  for (std::string& w : keep) argv.push_back(w.data());
  // argv closes with a null pointer, as main's does; the count passed to Parse leaves it out.
  argv.push_back(nullptr);
  return options::Parse(tool, static_cast<int>(keep.size()), argv.data());
}

// Leaves out the first and the last entry of p.words. For "img.bin 27256" that list has four
// entries, the tool's name first, and i takes 1 and 2. Testing i + 1 against the size, instead of
// i against size - 1, keeps an empty list from wrapping the unsigned subtraction.
std::vector<std::string> Positional(const options::Parsed& p) {
  std::vector<std::string> out;
  for (size_t i = 1; i + 1 < p.words.size(); ++i) out.emplace_back(p.words[i]);
  return out;
}

// Several rows sit on the edge of an integer width. 4294967295 is the largest 32-bit address and
// is accepted, one more is refused. 18446744073709551617 is 2^64 + 1, which would come out as 1 if
// 64-bit arithmetic wrapped, and port 4294967297 is 2^32 + 1, which would pass as port 1 if cut to
// 32 bits.
TEST(OptionsTest, CommandLinesOfChipput) {
  const Line kLines[] = {
      {{"img.bin", "27256"}, {"img.bin", "27256"}, ""},
      {{"-q", "img.bin", "27256"}, {"img.bin", "27256"}, ""},
      {{"-qp2", "img.bin", "27256"}, {"img.bin", "27256"}, ""},
      {{"--port=LPT1", "--format", "ihex", "-", "27256"}, {"-", "27256"}, ""},
      {{"--base=0x8000", "rom.hex", "27256"}, {"rom.hex", "27256"}, ""},
      {{"--base=32768", "rom.hex", "27256"}, {"rom.hex", "27256"}, ""},
      // Options stop at the first positional argument, and `--` ends them.
      {{"img.bin", "-q", "27256"}, {"img.bin", "-q", "27256"}, ""},
      {{"--", "-q", "27256"}, {"-q", "27256"}, ""},
      {{"--skip-matching", "img.bin", "27256"}, {"img.bin", "27256"}, ""},
      {{"-x", "img.bin", "27256"}, {}, "-x: not an option"},
      {{"--frob", "img.bin", "27256"}, {}, "--frob: not an option"},
      {{"-p", "3", "img.bin", "27256"}, {}, "'3' is not a port; use 1, 2, LPT1 or LPT2"},
      {{"--format=bin", "img.bin", "27256"}, {}, "use auto, raw, ihex or srec"},
      {{"--port=1 ", "img.bin", "27256"}, {}, "'1 ' is not a port"},
      {{"-p", "\t2", "img.bin", "27256"}, {}, "is not a port"},
      {{"-p", "+1", "img.bin", "27256"}, {}, "'+1' is not a port"},
      {{"--port=4294967297", "img.bin", "27256"}, {}, "'4294967297' is not a port"},
      {{"-f", "raw\n", "img.bin", "27256"}, {}, "is not a format"},
      {{"--format= ihex", "img.bin", "27256"}, {}, "' ihex' is not a format"},
      {{"--base=0x", "x.hex", "27256"}, {}, "'0x' is not an address"},
      {{"--base=-5", "x.hex", "27256"}, {}, "'-5' is not an address"},
      {{"--base=0x100000000", "x.hex", "27256"}, {}, "is not an address"},
      {{"--base=12k", "x.hex", "27256"}, {}, "is not an address"},
      // Nothing strtoull would skip or take: white space, signs, a prefix after the prefix.
      {{"--base=\t4096", "x.hex", "27256"}, {}, "is not an address"},
      {{"--base=\n4096", "x.hex", "27256"}, {}, "is not an address"},
      {{"--base= 4096", "x.hex", "27256"}, {}, "is not an address"},
      {{"--base=4096\n", "x.hex", "27256"}, {}, "is not an address"},
      {{"--base=+4096", "x.hex", "27256"}, {}, "is not an address"},
      {{"--base=0x-10", "x.hex", "27256"}, {}, "is not an address"},
      {{"--base=0x+10", "x.hex", "27256"}, {}, "is not an address"},
      {{"--base=0x 10", "x.hex", "27256"}, {}, "is not an address"},
      {{"--base=0x0x10", "x.hex", "27256"}, {}, "is not an address"},
      {{"--base=4294967296", "x.hex", "27256"}, {}, "is not an address"},
      {{"--base=18446744073709551617", "x.hex", "27256"}, {}, "is not an address"},
      {{"--base=4294967295", "x.hex", "27256"}, {"x.hex", "27256"}, ""},
      {{"--base=0XfFfF", "x.hex", "27256"}, {"x.hex", "27256"}, ""},
      {{"--port"}, {}, "-p/--port: needs a value (1|2|LPT1|LPT2)"},
      {{"--verify-only", "--check", "x", "27256"}, {}, "does not go with --check"},
      {{"--base=0", "-f", "raw", "x", "27256"}, {}, "a raw image has no addresses"},
      // A batch's count may be left out; given, it follows '=' in the same word.
      {{"--repeat", "img.bin", "27256"}, {"img.bin", "27256"}, ""},
      {{"--repeat=12", "img.bin", "27256"}, {"img.bin", "27256"}, ""},
      {{"--repeat", "5", "img.bin", "27256"}, {"5", "img.bin", "27256"}, ""},
      {{"--repeat=0", "img.bin", "27256"}, {}, "--repeat: '0' is not a count of chips"},
      {{"--repeat=", "img.bin", "27256"}, {}, "'' is not a count of chips"},
      {{"--repeat=3x", "img.bin", "27256"}, {}, "is not a count of chips"},
      {{"--repeat=-1", "img.bin", "27256"}, {}, "is not a count of chips"},
      {{"--repeat=4294967296", "img.bin", "27256"}, {}, "is not a count of chips"},
      {{"--log", "b.json", "img.bin", "27256"}, {"img.bin", "27256"}, ""},
      {{"--log=", "img.bin", "27256"}, {}, "--log: needs a file name"},
      // A serial needs its file and a log, where a serial taken and not burned is named.
      {{"--serial=0x7FF0:4:dec", "--serial-file=s", "--log=l", "i", "27256"}, {"i", "27256"}, ""},
      {{"--serial=16:8:bcd-be", "--serial-file=s", "--serial-start=1000", "--serial-step=10",
        "--log=l", "--fix-sum=0x7FFE:0x1234", "i", "27256"},
       {"i", "27256"},
       ""},
      {{"--fix-sum=0x7FFE", "i", "27256"}, {"i", "27256"}, ""},
      {{"--serial=0x10:2:le", "--log=l", "i", "27256"}, {}, "needs --serial-file=FILE"},
      {{"--serial=0x10:2:le", "--serial-file=s", "i", "27256"}, {}, "needs --log=FILE"},
      {{"--serial-file=s", "i", "27256"}, {}, "go with --serial=ADDR:SIZE:FORMAT"},
      {{"--serial-step=2", "i", "27256"}, {}, "go with --serial=ADDR:SIZE:FORMAT"},
      {{"--serial=0x10:9:le", "i", "27256"}, {}, "is not ADDR:SIZE:FORMAT"},
      {{"--serial=0x10:0:dec", "i", "27256"}, {}, "is not ADDR:SIZE:FORMAT"},
      {{"--serial=0x10:21:dec", "i", "27256"}, {}, "is not ADDR:SIZE:FORMAT"},
      {{"--serial=0x10:2:bcd", "i", "27256"}, {}, "is not ADDR:SIZE:FORMAT"},
      {{"--serial=0x10:2", "i", "27256"}, {}, "is not ADDR:SIZE:FORMAT"},
      {{"--serial=0x10:2:le", "--serial-file=s", "--log=l", "--serial-step=0", "i", "27256"},
       {},
       "'0' is not a step"},
      {{"--serial=0x10:2:le", "--serial-file=s", "--log=l", "--serial-start=-1", "i", "27256"},
       {},
       "'-1' is not a serial number"},
      {{"--fix-sum=0x7FFE:0x10000", "i", "27256"}, {}, "is not ADDR[:TARGET]"},
      {{"--fix-sum=", "i", "27256"}, {}, "is not ADDR[:TARGET]"},
      {{"--fix-sum=0x10", "--verify-only", "i", "27256"}, {}, "do not go with --verify-only"},
  };
  for (const Line& line : kLines) {
    std::string shown;
    for (const std::string& w : line.words) shown += w + " ";
    // A failure inside the loop is reported with the command line that caused it, since the rows
    // have no names.
    SCOPED_TRACE(shown);
    options::Parsed p = ParseWords(ToolKind::kChipPut, line.words);
    if (line.refusal.empty()) {
      EXPECT_EQ(p.refusal, "");
      EXPECT_EQ(Positional(p), line.positional);
    } else {
      // A row holds only a piece of the refusal, so the wording around it is free; the pointer to
      // the tool's help is required of each refusal. The row's positional words are not looked at
      // here.
      EXPECT_NE(p.refusal.find(line.refusal), std::string::npos) << p.refusal;
      EXPECT_NE(p.refusal.find("see chipput --help"), std::string::npos) << p.refusal;
    }
  }
}

TEST(OptionsTest, ValuesReachTheTool) {
  options::Parsed p =
      ParseWords(ToolKind::kChipPut,
                 {"-q", "--port=2", "-f", "srec", "--base=0xE000", "--skip-matching", "x", "2764"});
  ASSERT_EQ(p.refusal, "");
  EXPECT_EQ(p.options.progress, ProgressMode::kNever);
  EXPECT_EQ(p.options.port, 2);
  EXPECT_EQ(p.options.format, ImageFormat::kSrec);
  // Whether an address was given is kept apart from its value, because 0 is an address too: the
  // table above has --base=0 refused with a raw image.
  EXPECT_TRUE(p.options.base_given);
  EXPECT_EQ(p.options.base, 0xE000u);
  EXPECT_TRUE(p.options.skip_matching);
  // No word on this command line asks for the check: it is on by default, and --skip-matching
  // leaves it on.
  EXPECT_TRUE(p.options.check);
}

TEST(OptionsTest, ABatchReachesTheTool) {
  options::Parsed p =
      ParseWords(ToolKind::kChipGet, {"--repeat=7", "--log=b.json", "d.bin", "2764"});
  ASSERT_EQ(p.refusal, "");
  EXPECT_TRUE(p.options.batch);
  EXPECT_EQ(p.options.batch_size, 7u);
  EXPECT_EQ(p.options.log_file, "b.json");
  p = ParseWords(ToolKind::kChipPut, {"--repeat", "x", "2764"});
  EXPECT_TRUE(p.options.batch);
  // Size 0 stands for a batch without a count. It cannot be mistaken for a count the user gave, as
  // --repeat=0 is refused.
  EXPECT_EQ(p.options.batch_size, 0u);
  // "x" does not look like a count, so nothing is noted; the "5" below does.
  EXPECT_EQ(p.count_apart, "");
  // A count in the next word is the first argument, noted for the refusal that follows.
  p = ParseWords(ToolKind::kChipPut, {"--repeat", "5", "x", "2764"});
  EXPECT_EQ(p.options.batch_size, 0u);
  EXPECT_EQ(p.count_apart, "5");
  EXPECT_NE(ParseWords(ToolKind::kChipChk, {"--repeat", "27256"})
                .refusal.find("--repeat: not an option of chipchk"),
            std::string::npos);
}

// Both refused options exist for chipput, so the parser must look at the tool and not just at the
// name. An option typed by its letter is refused under both its spellings. The last line shows
// that -f is accepted for chipget, even where the file's extension suggests something else.
TEST(OptionsTest, OptionsOfAnotherToolAreRefusedByName) {
  EXPECT_NE(ParseWords(ToolKind::kChipGet, {"--base=1", "x", "27256"})
                .refusal.find("--base: not an option of chipget"),
            std::string::npos);
  EXPECT_NE(ParseWords(ToolKind::kChipChk, {"-f", "raw", "27256"})
                .refusal.find("-f/--format: not an option of chipchk"),
            std::string::npos);
  EXPECT_EQ(ParseWords(ToolKind::kChipGet, {"-f", "ihex", "x.bin", "27256"}).refusal, "");
}

// The search runs apart from Parse, so an unknown --frob does not hide the -V after it, and the
// first of two answers wins. A required value swallows the next word, or the rest of a bundle: in
// -fh the h belongs to -f. The value of --repeat must be joined by '=', so a following -h is still
// an option. "--ver" could begin --version or --verify-only and therefore answers nothing.
TEST(OptionsTest, HelpAndVersionWinAnywhereBeforeTheEndOfOptions) {
  struct Case {
    std::vector<std::string> words;
    options::Early early;
  } cases[] = {
      {{"--help"}, options::Early::kHelp},
      {{"img.bin", "27256", "-h"}, options::Early::kHelp},
      {{"--frob", "-V"}, options::Early::kVersion},
      {{"--version", "--help"}, options::Early::kVersion},
      {{"--", "--help"}, options::Early::kNone},
      // As the parser reads them: a prefix only they have, bundled short options.
      {{"--he", "r.bin", "27256"}, options::Early::kHelp},
      {{"--vers", "27256"}, options::Early::kVersion},
      {{"-qh", "27256"}, options::Early::kHelp},
      {{"-qV"}, options::Early::kVersion},
      // An option's value is not an option; an ambiguous prefix is no answer.
      {{"-f", "-h", "x", "27256"}, options::Early::kNone},
      {{"--format", "-V", "x", "27256"}, options::Early::kNone},
      {{"-fh", "x", "27256"}, options::Early::kNone},
      {{"--ver", "x", "27256"}, options::Early::kNone},
      {{"--log", "-h", "x", "27256"}, options::Early::kNone},
      {{"--repeat", "-h", "x", "27256"}, options::Early::kHelp},
      {{"img.bin", "27256"}, options::Early::kNone},
  };
  for (Case& c : cases) {
    std::vector<char*> argv{const_cast<char*>("tool")};
    for (std::string& w : c.words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The closing null is in the vector but not in the count, hence the - 1.
    EXPECT_EQ(options::FindHelpOrVersion(static_cast<int>(argv.size()) - 1, argv.data()), c.early)
        << c.words.front();
  }
}

// One option as a document spells it: "-p, --port=1|2|LPT1|LPT2" is 'p', "port" and the
// value "1|2|LPT1|LPT2".
struct Spelt {
  // Stays 0 for an option with a long name only; such entries sort ahead of those with a letter.
  char letter = 0;
  std::string name;
  std::string value;
  bool optional = false;  // "--repeat[=N]"
  // Supplies the < that std::sort needs and the == that compares whole lists, both field by field
  // in the order declared.
  auto operator<=>(const Spelt&) const = default;
};
// gtest prints the entries of two unequal lists with this. The optional mark wraps the value with
// its '=': "N" comes out as "--repeat[=N]" when optional and as "=N" after the name when not.
std::ostream& operator<<(std::ostream& os, const Spelt& s) {
  std::string value = s.value.empty() ? "" : "=" + s.value;
  return os << (s.letter != 0 ? std::string("-") + s.letter + ", " : "") << "--" << s.name
            << (s.optional ? "[" + value + "]" : value);
}

constexpr ToolKind kTools[] = {ToolKind::kChipPut, ToolKind::kChipGet, ToolKind::kChipChk};

// Sorted, as the lists read from the documents are, so a document may put its options in an order
// of its own. An entry listed twice still makes the lists differ.
std::vector<Spelt> TableSpelling(ToolKind tool) {
  std::vector<Spelt> out;
  for (const options::OptionEntry& o : options::OptionsOf(tool)) {
    out.push_back({o.letter, std::string(o.name), std::string(o.value), o.optional});
  }
  std::sort(out.begin(), out.end());
  return out;
}

// "-p, --port=VALUE" or "--base=VALUE", up to the first blank after it.
Spelt ReadSpelling(std::string_view text) {
  Spelt s;
  // A single minus means a letter comes first: "-p, --port=X" gives 'p' and then loses the four
  // characters before "--". "--base=X" has two and keeps letter 0.
  if (text.size() > 3 && text[0] == '-' && text[1] != '-') {
    s.letter = text[1];
    text.remove_prefix(std::min(text.size(), text.find("--")));
  }
  text.remove_prefix(2);
  text = text.substr(0, text.find(' '));
  // Has to come before the search for a plain '=', which would also match here and leave "repeat["
  // as the name. In "repeat[=N]" open is 6 and the size 10, so the value starts at 8 and is 10 - 6
  // - 3 = 1 character long; the 3 are the two brackets and the '='.
  if (size_t open = text.find("[="); open != std::string_view::npos && text.ends_with(']')) {
    s.name = std::string(text.substr(0, open));
    s.value = std::string(text.substr(open + 2, text.size() - open - 3));
    s.optional = true;
    return s;
  }
  size_t eq = text.find('=');
  s.name = std::string(text.substr(0, eq));
  // Without '=' eq is npos and the name above takes all the text. The test is needed because npos
  // + 1 wraps to 0, which would copy the name into the value.
  if (eq != std::string_view::npos) s.value = std::string(text.substr(eq + 1));
  return s;
}

// A file that cannot be opened gives an empty list and no error, so a caller has to notice the
// lack itself, as the README test does by counting what it found.
std::vector<std::string> TextLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A .B, .BR or .BI line as it reads: its words, quoted or not, joined without blanks, the
// escapes for a minus taken out.
std::string ManLineText(const std::string& line) {
  std::string text;
  bool quoted = false;
  // Starts behind the first blank, which skips the macro's name. On a line without a blank, npos +
  // 1 wraps to 0 and the whole line is read.
  for (size_t i = line.find(' ') + 1; i < line.size(); ++i) {
    char c = line[i];
    // Quote marks are dropped and only switch whether blanks count. So .BR \-p ", " \-\-port =
    // VALUE reads as "-p, --port=VALUE": the blank after the comma stays, those between the words
    // go.
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\\' && i + 1 < line.size() && line[i + 1] == '-') {
      // Only the backslash is skipped; the next round adds the minus itself.
      continue;
    } else if (c != ' ' || quoted) {
      text += c;
    }
  }
  return text;
}

// Each .TP entry's first line in the page's OPTIONS section.
std::vector<Spelt> ManPageOptions(const std::string& page) {
  std::vector<std::string> lines = TextLines(page);
  std::vector<Spelt> out;
  size_t i = 0;
  while (i < lines.size() && lines[i] != ".SH OPTIONS") ++i;
  // The section ends at the next .SH. The bound on i + 1 keeps the look at the following line
  // inside the list, and a page without the heading leaves i at the end, so the result is empty.
  for (++i; i + 1 < lines.size() && lines[i].rfind(".SH", 0) != 0; ++i) {
    // The prefix ".B" covers .B, .BR and .BI alike.
    if (lines[i] == ".TP" && lines[i + 1].rfind(".B", 0) == 0) {
      out.push_back(ReadSpelling(ManLineText(lines[i + 1])));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The lines --help prints.
std::vector<std::string> HelpLinesOf(ToolKind tool) {
  TempDir dir;
  std::string path = dir.File("help");
  // Whatever stdio still holds for the real standard output must leave before descriptor 1 is
  // changed, or it would end up among the help lines.
  fflush(stdout);
  int saved = dup(1);
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(file, 1);
  // Descriptor 1 now keeps the file open by itself.
  close(file);
  std::string name(ToolName(tool));
  std::vector<char*> argv = {name.data(), const_cast<char*>("--help"), nullptr};
  int code = AnswerHelpOrVersion(2, argv.data(), tool);
  // Standard output is put back before the EXPECT, so that a failure is reported there and not
  // into the file.
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(code, 0);
  return TextLines(path);
}

// What --help prints under "Options:".
std::vector<Spelt> HelpOptions(ToolKind tool) {
  std::vector<Spelt> out;
  std::vector<std::string> lines = HelpLinesOf(tool);
  size_t i = 0;
  while (i < lines.size() && lines[i] != "Options:") ++i;
  // The list ends at the first empty line; without an "Options:" heading nothing is collected.
  for (++i; i < lines.size() && !lines[i].empty(); ++i) {
    size_t at = lines[i].find_first_not_of(' ');
    // Lines whose first character past the indent is not a minus, such as the folded rest of a
    // description, belong to the option above and are passed over.
    if (at != std::string::npos && lines[i][at] == '-') {
      out.push_back(ReadSpelling(std::string_view(lines[i]).substr(at)));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Each tool's man page and its --help name the options the table gives it, with their
// letters and values.
TEST(OptionsDocumentTest, ManPagesAndHelpListTheTablesOptions) {
  for (ToolKind tool : kTools) {
    const std::string name(ToolName(tool));
    SCOPED_TRACE(name);
    // The page is read from the build directory, so it has to be built before this test runs.
    EXPECT_EQ(ManPageOptions(std::string(LPTBURN_BUILD_DIR) + "/man/" + name + ".1"),
              TableSpelling(tool));
    EXPECT_EQ(HelpOptions(tool), TableSpelling(tool));
  }
}

// Every place that lists the image formats reads the format table: --format's value and
// what it takes, the refusal of another, what chipput's and chipget's help say of the
// formats and their extensions, and the names a dump's format follows (the completion is
// held to it in tests/shell/completion_test.cc).
TEST(FormatTableTest, DrivesEveryPlaceThatListsFormats) {
  std::string choices = "auto";
  // The order counts as well as the names: rows raw, ihex and srec make "auto|raw|ihex|srec".
  for (const ImageFormatRow& row : kImageFormats) choices += "|" + std::string(row.name);
  for (ToolKind tool : {ToolKind::kChipPut, ToolKind::kChipGet}) {
    // Stays false when the tool has no format option at all, so a missing entry fails just as a
    // wrong value does.
    bool listed = false;
    for (const options::OptionEntry& o : options::OptionsOf(tool)) {
      if (o.name == "format") listed = o.value == choices;
    }
    EXPECT_TRUE(listed) << ToolName(tool);
  }
  for (const ImageFormatRow& row : kImageFormats) {
    std::string word = "--format=" + std::string(row.name);
    // No image or chip type is given, yet the parse is expected to succeed: missing arguments are
    // not Parse's to refuse.
    options::Parsed p = ParseWords(ToolKind::kChipGet, {word});
    EXPECT_EQ(p.refusal, "") << word;
    EXPECT_EQ(p.options.format, row.format) << word;
  }
  EXPECT_EQ(ParseWords(ToolKind::kChipGet, {"--format=bin"}).refusal,
            "-f/--format: 'bin' is not a format; use auto, raw, ihex or srec; see chipget --help");
  // The help's paragraphs as one line each, so a list may fold anywhere.
  auto said = [](ToolKind tool) {
    std::string text;
    for (const std::string& line : HelpLinesOf(tool)) text += line + (line.empty() ? "\n" : " ");
    return text;
  };
  auto upper = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return out;
  };
  const std::string put = said(ToolKind::kChipPut);
  const std::string get = said(ToolKind::kChipGet);
  for (const ImageFormatRow& row : kImageFormats) {
    EXPECT_NE(put.find(row.what), std::string::npos) << row.what;
    // A row with a null starts_record is held to its description in chipput's help only. The rows
    // that go on need at least one extension, because front() is read below.
    if (row.starts_record == nullptr) continue;
    EXPECT_NE(put.find(row.extensions.front().text), std::string::npos) << row.name;
    for (const FormatExtension& e : row.extensions) {
      EXPECT_NE(get.find(e.text), std::string::npos) << e.text;
      // The name carries the extension in capitals, so with kAuto DumpFormat must choose by the
      // extension whatever its case.
      EXPECT_EQ(DumpFormat(ImageFormat::kAuto, "dump" + upper(e.text)), row.format) << e.text;
    }
    EXPECT_NE(get.find(std::string(row.what) + " when it ends in " +
                       std::string(row.extensions.front().text)),
              std::string::npos)
        << row.name;
  }
}

// README names options in passing, without a table: each it names is one a tool has.
TEST(OptionsDocumentTest, ReadmeNamesOnlyOptionsATableHas) {
  std::vector<std::string> known;
  for (ToolKind tool : kTools) {
    for (const options::OptionEntry& o : options::OptionsOf(tool)) known.emplace_back(o.name);
  }
  size_t named = 0;
  for (const std::string& line : TextLines(std::string(LPTBURN_SOURCE_DIR) + "/README.md")) {
    // Looks for options set in backquotes and resumes one character past each hit, so several on a
    // line are all checked.
    for (size_t at = line.find("`--"); at != std::string::npos; at = line.find("`--", at + 1)) {
      // Skips the backquote and both minuses, then stops at the first character that cannot belong
      // to a name: "--repeat[=N]" gives "repeat". If none follows, the length is huge and substr
      // takes the rest of the line.
      std::string word = line.substr(at + 3, line.find_first_of("`=[ ", at + 3) - at - 3);
      EXPECT_NE(std::find(known.begin(), known.end(), word), known.end()) << line;
      ++named;
    }
  }
  EXPECT_GT(named, 0U);  // the scan found README's options at all
}

}  // namespace
