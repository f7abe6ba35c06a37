// The console's language by the locale, each run of a table in four locales: sl_SI.IBM852
// gives the code page 852 bytes the tools always wrote, a Slovenian UTF-8 locale the same
// console in UTF-8, the C locale the same in ASCII, and an English one the English catalogue's
// texts with everything else (running fields, backspaces, English lines, bells) byte for byte as in
// Slovenian.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"
#include "tests/support/test_locales.h"
#include "tests/support/test_names.h"
#include "tests/support/test_support.h"

namespace {

const std::string kSlovenian = kSlovenianLocale;
const std::string kEnglish = kEnglishLocale;

// One of the tools' texts as it appears in a run: today's code page 852 bytes and the
// English catalogue's text.
struct Text {
  std::string cp852;
  std::string english;
};

struct Case {
  const char* name;
  const char* tool;
  std::vector<std::string> args;  // "IMAGE", "DUMP", "CHIP": the files of the run
  const char* options;            // the simulator's
  int chip_bytes;                 // the chip file's size before the run, -1 for none
  int image_bytes;                // the image file's, -1 for none
  int exit_code;
  std::vector<Text> texts;  // in the order they appear
};

const Text kBanner{"na LPT1", "on LPT1"};
const Text kSocket{"Vstavi EPROM 2764 v podno\xA7je in pritisni [space]",
                   "Insert the 2764 EPROM into the socket and press [space]"};
const Text kProgrammerPrompt{"Vstavi EPROM 2764 v programator in pritisni [space]",
                             "Insert the 2764 EPROM into the programmer and press [space]"};
const Text kRemove{"Vzami EPROM iz programatorja.", "Remove the EPROM from the programmer."};
const Text kReading{"Branje...", "Reading..."};
const Text kVerifying{"Verifikacija...", "Verifying..."};
const Text kProgramming{"Programiranje...", "Programming..."};
const Text kProgrammerLost{"Napaka programatorja!", "Programmer error!"};

const Case kCases[] = {
    {"blank",
     "chipchk",
     {"2764"},
     "",
     -1,
     -1,
     0,
     {kBanner,
      kSocket,
      {"Testiranje...", "Testing..."},
      {"Eprom je prazen", "EPROM is blank"},
      kRemove}},
    {"not_blank",
     "chipchk",
     {"2764"},
     "",
     8192,
     -1,
     1,
     {kBanner, kSocket, {"Testiranje...", "Testing..."}, {"Eprom ni prazen!", "EPROM not blank!"}}},
    {"programmed",
     "chipput",
     {"IMAGE", "2764"},
     "",
     -1,
     300,
     0,
     {kBanner,
      kProgrammerPrompt,
      kProgramming,
      {"Programiranje uspe\xE7no kon\x9F"
       "ano",
       "Programming completed successfully"},
      kVerifying,
      {"Verifikacija uspe\xE7no kon\x9F"
       "ano.",
       "Verification completed successfully."},
      kRemove}},
    {"stuck",
     "chipput",
     {"IMAGE", "2764"},
     "stuck=5",
     -1,
     300,
     1,
     {kBanner,
      kProgrammerPrompt,
      kProgramming,
      {" Napaka med programiranjem ", " Error while programming "}}},
    {"read",
     "chipget",
     {"DUMP", "2764"},
     "",
     8192,
     -1,
     0,
     {kBanner,
      kSocket,
      kReading,
      kVerifying,
      {"Branje uspe\xE7no kon\x9F"
       "ano.",
       "Reading completed successfully."},
      kRemove}},
    {"unplugged",
     "chipget",
     {"DUMP", "2764"},
     "unplug=100",
     8192,
     -1,
     69,
     {kBanner, kSocket, kReading, kProgrammerLost}},
    {"absent",
     "chipput",
     {"IMAGE", "2764"},
     "",
     -1,
     -1,
     66,
     {kBanner, {"Datoteka ", "File "}, {" ne obstaja!", " does not exist!"}}},
    {"empty",
     "chipput",
     {"IMAGE", "2764"},
     "",
     -1,
     0,
     65,
     {kBanner, {"Datoteka ", "File "}, {" je prazna!", " is empty!"}}},
    {"too_large",
     "chipput",
     {"IMAGE", "2764"},
     "",
     -1,
     8193,
     65,
     {kBanner,
      {"Datoteka ", "File "},
      {" je prevelika za EPROM 2764!", " is too large for EPROM 2764!"}}},
    {"usage_chipput",
     "chipput",
     {},
     "",
     -1,
     -1,
     64,
     {kBanner,
      {"CHIPPUT datoteka.bin tip", "CHIPPUT file.bin     type"},
      {"CHIPPUT                  ->Ime sistemskega programa",
       "CHIPPUT                  ->Name of the system program"},
      {"        datoteka.bin     ->Ime binarne datoteke",
       "        file.bin         ->Name of the binary file"},
      {"                     tip ->Tip eproma ", "                     type->EPROM type "}}},
    {"usage_chipget",
     "chipget",
     {"DUMP"},
     "",
     -1,
     -1,
     64,
     {kBanner,
      {"CHIPGET datoteka.bin tip", "CHIPGET file.bin     type"},
      {"CHIPGET                  ->Ime sistemskega programa",
       "CHIPGET                  ->Name of the system program"},
      {"        datoteka.bin     ->Ime binarne datoteke",
       "        file.bin         ->Name of the binary file"},
      {"                     tip ->Tip eproma", "                     type->EPROM type"}}},
    {"usage_chipchk",
     "chipchk",
     {"27512"},
     "",
     -1,
     -1,
     64,
     {kBanner,
      {"CHIPCHK tip", "CHIPCHK type"},
      {"CHIPCHK     ->Ime sistemskega programa", "CHIPCHK     ->Name of the system program"},
      {"        tip ->Tip eproma", "        type->EPROM type"}}},
};

// `console` with each of `texts`, found in order, replaced by a mark of its place; fails
// the test where one is missing.
std::string Skeleton(const std::string& console, const std::vector<std::string>& texts) {
  std::string out;
  size_t pos = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    size_t at = console.find(texts[i], pos);
    if (at == std::string::npos) {
      ADD_FAILURE() << "missing text " << i << " \"" << texts[i]
                    << "\" after: " << console.substr(pos, 200);
      return out;
    }
    out += console.substr(pos, at - pos) + "<" + std::to_string(i) + ">";
    pos = at + texts[i].size();
  }
  return out + console.substr(pos);
}

class LanguageTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    std::string why;
    locale_env_ = LocaleEnv(why);
    if (!why.empty()) GTEST_SKIP() << why;
  }

  ToolResult RunIn(const std::map<std::string, std::string>& locale) {
    const Case& c = GetParam();
    TempDir dir;
    if (c.chip_bytes >= 0) WriteFileBytes(dir.File("chip.bin"), FixtureBytes(c.chip_bytes));
    if (c.image_bytes >= 0) WriteFileBytes(dir.File("image.bin"), FixtureBytes(c.image_bytes));
    ToolRun run{c.tool, {}, SimEnv(Sim("2764", dir.File("chip.bin"), c.options)), std::nullopt};
    for (const std::string& arg : c.args) {
      run.args.push_back(arg == "IMAGE"  ? dir.File("image.bin")
                         : arg == "DUMP" ? dir.File("dump.bin")
                                         : arg);
    }
    for (const auto& [k, v] : locale_env_) run.env[k] = v;
    for (const auto& [k, v] : locale) run.env[k] = v;
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    // The temporary folder's name differs between the runs.
    for (size_t at; (at = r.err.find(dir.File(""))) != std::string::npos;) {
      r.err.replace(at, dir.File("").size(), "DIR/");
    }
    return r;
  }

  std::map<std::string, std::string> locale_env_;
};

TEST_P(LanguageTest, DosLocaleIsTodaysBytesCIsAsciiEnglishOnlyTheTexts) {
  const Case& c = GetParam();
  std::string in_dos = RunIn({{"LC_ALL", kDosLocale}}).err;
  std::string in_c = RunIn({{"LC_ALL", "C"}}).err;
  std::string in_slovenian = RunIn({{"LC_ALL", kSlovenian}}).err;
  std::string in_english = RunIn({{"LC_ALL", ""}, {"LANG", kEnglish}, {"LANGUAGE", "en"}}).err;

  std::vector<std::string> cp852, english;
  for (const Text& t : c.texts) {
    cp852.push_back(t.cp852);
    english.push_back(t.english);
  }
  std::string skeleton = Skeleton(in_dos, cp852);
  EXPECT_EQ(in_slovenian, Recode(in_dos, "CP852", "UTF-8"));
  EXPECT_EQ(in_c, PlainLetters(in_slovenian));
  EXPECT_EQ(Skeleton(in_english, english), skeleton);
}

INSTANTIATE_TEST_SUITE_P(Runs, LanguageTest, ::testing::ValuesIn(kCases), RowName());

// Which settings choose English: LANGUAGE only once the locale is not C, and LANG alone
// when nothing overrides it.
TEST(LanguageChoiceTest, EnglishOnlyWhereTheLocaleSaysSo) {
  std::string why;
  std::map<std::string, std::string> locale_env = LocaleEnv(why);
  if (!why.empty()) GTEST_SKIP() << why;
  struct Choice {
    std::map<std::string, std::string> env;
    std::string done;
  } choices[] = {
      {{{"LC_ALL", "C"}, {"LANGUAGE", "en"}}, "Eprom je prazen\r\n"},
      {{{"LC_ALL", "POSIX"}, {"LANGUAGE", "en"}}, "Eprom je prazen\r\n"},
      {{{"LC_ALL", ""}, {"LANG", kEnglish}}, "EPROM is blank\r\n"},
      {{{"LC_ALL", ""}, {"LANG", kEnglish}, {"LC_MESSAGES", "C"}}, "Eprom je prazen\r\n"},
      {{{"LC_ALL", kSlovenian}, {"LANG", kEnglish}}, "Eprom je prazen\r\n"},
      {{{"LC_ALL", ""}, {"LANG", "C.UTF-8"}, {"LANGUAGE", "en"}}, "EPROM is blank\r\n"},
  };
  for (const Choice& c : choices) {
    TempDir dir;
    ToolRun run{"chipchk", {"2764"}, SimEnv(Sim("2764", dir.File("chip.bin"))), std::nullopt};
    for (const auto& [k, v] : locale_env) run.env[k] = v;
    std::string settings;
    for (const auto& [k, v] : c.env) {
      run.env[k] = v;
      settings += k + "=" + v + " ";
    }
    SCOPED_TRACE(settings);
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find(c.done), std::string::npos) << r.err.substr(0, 200);
  }
}

// The tools as they are in the build directory, with no TEXTDOMAINDIR: they find the
// build's catalogue beside them and speak the locale.
TEST(LanguageChoiceTest, FromTheBuildTreeEnglishIsEnglish) {
  std::string why;
  std::map<std::string, std::string> locale_env = LocaleEnv(why);
  if (!why.empty()) GTEST_SKIP() << why;
  locale_env.erase("TEXTDOMAINDIR");
  TempDir dir;
  ToolRun run{"chipchk", {"2764"}, SimEnv(Sim("2764", dir.File("chip.bin"))), std::nullopt};
  for (const auto& [k, v] : locale_env) run.env[k] = v;
  run.env["LC_ALL"] = "";
  run.env["LANG"] = kEnglish;
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("EPROM is blank\r\n"), std::string::npos) << r.err.substr(0, 200);
}

}  // namespace
