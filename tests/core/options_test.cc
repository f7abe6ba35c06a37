// The option parser: what each command line gives the tool, and why a bad one is refused.
#include "core/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Line {
  std::vector<std::string> words;  // after the tool's name
  std::vector<std::string> positional;
  std::string refusal;  // a piece of it; empty: accepted
};

options::Parsed ParseWords(ToolKind tool, std::vector<std::string> words) {
  static std::vector<std::string> keep;
  keep = std::move(words);
  keep.insert(keep.begin(), "tool");
  static std::vector<char*> argv;
  argv.clear();
  for (std::string& w : keep) argv.push_back(w.data());
  argv.push_back(nullptr);
  return options::Parse(tool, static_cast<int>(keep.size()), argv.data());
}

std::vector<std::string> Positional(const options::Parsed& p) {
  std::vector<std::string> out;
  for (size_t i = 1; i + 1 < p.words.size(); ++i) out.emplace_back(p.words[i]);
  return out;
}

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
  };
  for (const Line& line : kLines) {
    std::string shown;
    for (const std::string& w : line.words) shown += w + " ";
    SCOPED_TRACE(shown);
    options::Parsed p = ParseWords(ToolKind::kChipPut, line.words);
    if (line.refusal.empty()) {
      EXPECT_EQ(p.refusal, "");
      EXPECT_EQ(Positional(p), line.positional);
    } else {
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
  EXPECT_TRUE(p.options.quiet);
  EXPECT_EQ(p.options.port, 2);
  EXPECT_EQ(p.options.format, ImageFormat::kSrec);
  EXPECT_TRUE(p.options.base_given);
  EXPECT_EQ(p.options.base, 0xE000u);
  EXPECT_TRUE(p.options.skip_matching);
  EXPECT_TRUE(p.options.check);
}

TEST(OptionsTest, OptionsOfAnotherToolAreRefusedByName) {
  EXPECT_NE(ParseWords(ToolKind::kChipGet, {"--base=1", "x", "27256"})
                .refusal.find("--base: not an option of chipget"),
            std::string::npos);
  EXPECT_NE(ParseWords(ToolKind::kChipChk, {"-f", "raw", "27256"})
                .refusal.find("-f/--format: not an option of chipchk"),
            std::string::npos);
  EXPECT_EQ(ParseWords(ToolKind::kChipGet, {"-f", "ihex", "x.bin", "27256"}).refusal, "");
}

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
      {{"img.bin", "27256"}, options::Early::kNone},
  };
  for (Case& c : cases) {
    std::vector<char*> argv{const_cast<char*>("tool")};
    for (std::string& w : c.words) argv.push_back(w.data());
    argv.push_back(nullptr);
    EXPECT_EQ(options::FindHelpOrVersion(static_cast<int>(argv.size()) - 1, argv.data()), c.early)
        << c.words.front();
  }
}

}  // namespace
