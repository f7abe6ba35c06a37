// Setting names: the nearest setting to a slip, and a line only for a variable that looks
// like a setting and is none.
#include "wiring/setting_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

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

}  // namespace
