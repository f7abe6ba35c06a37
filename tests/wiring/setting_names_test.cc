// Setting names: the nearest setting to a slip, and a line only for a variable that looks
// like a setting and is none.
#include "wiring/setting_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/help.h"
#include "tests/support/test_support.h"

namespace {

TEST(SettingNamesTest, NearestSettingToCommonSlips) {
  struct Case {
    const char* slip;
    const char* nearest;
  } cases[] = {
      {"LPTBURN_LTP1", "LPTBURN_LPT1"},       {"LPTBURN_LPT3", "LPTBURN_LPT1"},
      {"LPTBURN_LPT_2", "LPTBURN_LPT2"},      {"LPTBURN_CLOK", "LPTBURN_CLOCK"},
      {"LPTBURN_TRACEFILE", "LPTBURN_TRACE"}, {"LPTBURN_REALTME", "LPTBURN_REALTIME"},
      {"LPTBURN_lpt2", "LPTBURN_LPT2"},
  };
  for (const Case& c : cases) EXPECT_EQ(NearestSetting(c.slip), c.nearest) << c.slip;
}

// What the lines said, read back from standard error.
std::string LinesFor(std::vector<std::string> variables) {
  std::vector<char*> environment;
  for (std::string& v : variables) environment.push_back(v.data());
  environment.push_back(nullptr);
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  int saved = dup(2);
  dup2(fds[1], 2);
  NameUnknownSettings(environment.data());
  dup2(saved, 2);
  close(saved);
  close(fds[1]);
  std::string got;
  char buf[1024];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, n);
  close(fds[0]);
  return got;
}

TEST(SettingNamesTest, OneLineForEachVariableThatIsNoSetting) {
  std::string lines = LinesFor({"LPTBURN_LTP1=sim:27256:x.bin", "LPTBURN_LPT1=none",
                                "LPTBURN_CLOCK=real", "LPTBURN_TRACE", "PATH=/bin", "LPTBURNER=x",
                                "LPTBURN_EMU_NODE=/tmp/x", "LPTBURN_CLCK=real"});
  std::string tool = lines.substr(0, lines.find(':'));
  EXPECT_EQ(lines, tool + ": LPTBURN_LTP1: not a setting; did you mean LPTBURN_LPT1?\n" + tool +
                       ": LPTBURN_CLCK: not a setting; did you mean LPTBURN_CLOCK?\n");
}

std::vector<std::string> DocumentLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The LPTBURN_ names in `text`, each once, in order; the bare prefix is none.
void AddSettingNames(const std::string& text, std::vector<std::string>& names) {
  for (size_t at = text.find("LPTBURN_"); at != std::string::npos;
       at = text.find("LPTBURN_", at + 1)) {
    size_t end = text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", at);
    std::string name = text.substr(at, end == std::string::npos ? end : end - at);
    if (name != "LPTBURN_" && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
}

// The settings a page's ENVIRONMENT names; `entries`: only those its .TP entries name.
std::vector<std::string> ManPageSettings(const std::string& page, bool entries) {
  std::vector<std::string> lines = DocumentLines(page);
  std::vector<std::string> names;
  size_t i = 0;
  while (i < lines.size() && lines[i] != ".SH ENVIRONMENT") ++i;
  for (++i; i < lines.size() && lines[i].rfind(".SH", 0) != 0; ++i) {
    if (!entries || (lines[i - 1] == ".TP" && lines[i].rfind(".B", 0) == 0)) {
      AddSettingNames(lines[i], names);
    }
  }
  return names;
}

// The names at the start of --help's "Settings:" lines.
std::vector<std::string> HelpSettings() {
  TempDir dir;
  fflush(stdout);
  int saved = dup(1);
  int file = open(dir.File("help").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(file, 1);
  close(file);
  std::vector<char*> argv = {const_cast<char*>("chipput"), const_cast<char*>("--help"), nullptr};
  int code = AnswerHelpOrVersion(2, argv.data(), ToolKind::kChipPut);
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(code, 0);
  std::vector<std::string> lines = DocumentLines(dir.File("help"));
  std::vector<std::string> names;
  size_t i = 0;
  while (i < lines.size() && lines[i].find("Settings:") == std::string::npos) ++i;
  for (++i; i < lines.size() && !lines[i].empty(); ++i) {
    if (lines[i].rfind("  LPTBURN_", 0) == 0) AddSettingNames(lines[i], names);
  }
  return names;
}

// lptburn(7) gives each setting an entry, chipput(1) names them all, and --help lists them,
// each as the tools know them.
TEST(SettingNamesTest, DocumentsNameEverySetting) {
  std::vector<std::string> settings(SettingNames().begin(), SettingNames().end());
  const std::string man = std::string(LPTBURN_BUILD_DIR) + "/man/";
  EXPECT_EQ(ManPageSettings(man + "lptburn.7", true), settings);
  EXPECT_EQ(ManPageSettings(man + "chipput.1", false), settings);
  EXPECT_EQ(HelpSettings(), settings);
}

}  // namespace
