// The built completions as the shells run them: bash's function for a table of command
// lines (COMP_WORDS as bash splits them, '=' a word of its own), zsh reading its files.
#include "shell/completion.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/options.h"
#include "image/image_formats.h"
#include "tests/support/launch.h"
#include "tests/support/test_support.h"

namespace {

const std::string kDir = COMPLETION_DIR;

struct Output {
  int code;
  std::string text;
};

// `program` with `args`, in `cwd`; what it printed on standard output and standard error.
Output RunShell(const std::vector<std::string>& argv, const std::string& cwd) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  Launch l;
  l.path = argv[0];
  l.argv = argv;
  l.env["PATH"] = "/usr/bin:/bin";
  l.env["HOME"] = cwd;
  l.out = fds[1];
  l.err = fds[1];
  std::string here = std::filesystem::current_path();
  std::filesystem::current_path(cwd);
  pid_t pid = Start(l);
  std::filesystem::current_path(here);
  close(fds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, n);
  close(fds[0]);
  return {WaitExitCode(pid), text};
}

struct Case {
  const char* tool;
  std::vector<std::string> words;  // COMP_WORDS; the last one is being completed
  std::vector<std::string> replies;
};

std::string Quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The replies of the tool's function for `words`, sorted, in a folder holding a few files.
std::vector<std::string> Complete(const Case& c, const std::string& cwd) {
  std::string words;
  for (const std::string& w : c.words) words += " " + Quoted(w);
  std::string script = "source " + Quoted(kDir + "/bash/" + c.tool) + " || exit 9\n" +
                       "COMP_WORDS=(" + words +
                       ")\nCOMP_CWORD=" + std::to_string(c.words.size() - 1) + "\n_lptburn_" +
                       c.tool + "\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
  Output o = RunShell({"/bin/bash", "--norc", "-c", script}, cwd);
  EXPECT_EQ(o.code, 0) << o.text;
  std::vector<std::string> replies;
  std::istringstream in(o.text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) replies.push_back(line);
  }
  std::sort(replies.begin(), replies.end());
  return replies;
}

class BashCompletionTest : public testing::TestWithParam<Case> {};

TEST_P(BashCompletionTest, OffersWhatTheToolTakesThere) {
  TempDir dir;
  for (const char* name : {"rom.bin", "set.HEX", "u7.s19", "notes.txt"}) {
    std::ofstream(dir.File(name)) << "x";
  }
  std::filesystem::create_directory(dir.File("roms"));
  std::vector<std::string> want = GetParam().replies;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Complete(GetParam(), dir.path()), want);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BashCompletionTest,
    testing::Values(
        // Options: the tool's own, long ones with '=' when they take a value.
        Case{"chipchk",
             {"chipchk", "--"},
             {"--help", "--version", "--quiet", "--progress=", "--port=", "--list-ports",
              "--pin-test", "--events="}},
        Case{"chipput", {"chipput", "--ver"}, {"--verify-only", "--version"}},
        Case{"chipget", {"chipget", "--f"}, {"--format="}},
        Case{"chipget", {"chipget", "--base"}, {}},
        // A value that may be left out is offered without '='.
        Case{"chipget", {"chipget", "--re"}, {"--repeat"}},
        // Values: after '=' (a word of its own), as the next word, after a bundle.
        Case{"chipput", {"chipput", "--port", "=", ""}, {"1", "2", "LPT1", "LPT2"}},
        Case{"chipput", {"chipput", "--format", "=", "i"}, {"ihex"}},
        Case{"chipget", {"chipget", "-f", ""}, {"auto", "raw", "ihex", "srec"}},
        Case{"chipchk", {"chipchk", "-qp", "L"}, {"LPT1", "LPT2"}},
        Case{"chipput", {"chipput", "--base", "=", "0x"}, {}},
        Case{"chipput", {"chipput", "--repeat", "=", ""}, {}},
        Case{"chipget", {"chipget", "--log", "=", "r"}, {"rom.bin", "roms"}},
        // The word after an option whose value may be left out is the next argument.
        Case{"chipget",
             {"chipget", "--repeat", ""},
             {"rom.bin", "set.HEX", "u7.s19", "roms", "notes.txt"}},
        Case{"chipput", {"chipput", "--repeat", "rom.bin", "27"}, {"27256", "27128", "2764"}},
        // Positions: the image by its extension (and folders), any file for a dump, the type.
        Case{"chipput", {"chipput", ""}, {"rom.bin", "set.HEX", "u7.s19", "roms"}},
        Case{
            "chipput", {"chipput", "-q", "--port=2", ""}, {"rom.bin", "set.HEX", "u7.s19", "roms"}},
        Case{"chipget", {"chipget", ""}, {"rom.bin", "set.HEX", "u7.s19", "roms", "notes.txt"}},
        Case{"chipput", {"chipput", "rom.bin", "27"}, {"27256", "27128", "2764"}},
        Case{"chipput", {"chipput", "-p", "1", "-f", "raw", "rom.bin", "271"}, {"27128"}},
        Case{"chipchk", {"chipchk", ""}, {"27256", "27128", "2764"}},
        Case{"chipchk", {"chipchk", "2764", ""}, {}},
        // After -- a word with a dash is an argument, not an option.
        Case{"chipget", {"chipget", "--", "-"}, {}},
        Case{"chipget", {"chipget", "--", "-dump", ""}, {"27256", "27128", "2764"}}),
    [](const testing::TestParamInfo<Case>& row) {
      return std::string(row.param.tool) + "_" + std::to_string(row.index);
    });

// Every option of the table is offered, so a new row reaches the shells without an edit.
TEST(BashCompletionTest, OffersEveryOptionOfTheTable) {
  TempDir dir;
  for (ToolKind tool : {ToolKind::kChipPut, ToolKind::kChipGet, ToolKind::kChipChk}) {
    std::vector<std::string> want;
    for (const options::OptionEntry& o : options::OptionsOf(tool)) {
      want.push_back("--" + std::string(o.name) + (o.value.empty() || o.optional ? "" : "="));
    }
    std::sort(want.begin(), want.end());
    std::string name(ToolName(tool));
    EXPECT_EQ(Complete({name.c_str(), {name, "--"}, {}}, dir.path()), want) << name;
  }
}

// The format table reaches the shells: --format offers auto and each row's name, and
// chipput's image argument a file with each row's extension (upper case too), no other.
TEST(BashCompletionTest, OffersEveryFormatOfTheTable) {
  TempDir dir;
  std::vector<std::string> images;
  std::vector<std::string> formats = {std::string(kAutoFormatName)};
  for (const ImageFormatRow& row : kImageFormats) {
    formats.emplace_back(row.name);
    for (const FormatExtension& e : row.extensions) {
      for (std::string name : {"a" + std::string(e.text), "B" + std::string(e.text)}) {
        if (name[0] == 'B') {
          for (char& c : name) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
        std::ofstream(dir.File(name)) << "x";
        images.push_back(name);
      }
    }
  }
  std::ofstream(dir.File("notes.txt")) << "x";
  std::sort(images.begin(), images.end());
  std::sort(formats.begin(), formats.end());
  EXPECT_EQ(Complete({"chipput", {"chipput", ""}, {}}, dir.path()), images);
  EXPECT_EQ(Complete({"chipget", {"chipget", "--format", ""}, {}}, dir.path()), formats);
}

TEST(ZshCompletionTest, FilesParseAndNameTheirTool) {
  if (std::system("command -v zsh >/dev/null 2>&1") != 0) GTEST_SKIP() << "zsh is not installed";
  TempDir dir;
  for (const char* tool : {"chipput", "chipget", "chipchk"}) {
    std::string file = kDir + "/zsh/_" + tool;
    Output o = RunShell({"/usr/bin/zsh", "-n", file}, dir.path());
    EXPECT_EQ(o.code, 0) << tool << ": " << o.text;
    std::ifstream in(file);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, std::string("#compdef ") + tool);
  }
}

}  // namespace
