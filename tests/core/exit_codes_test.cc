// The exit codes as the man pages give them against the one table in code that --help
// prints: the same codes, in the same order, with the same meanings.
#include "core/exit_codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/verdict.h"
#include "pc/end/dos_errors.h"

namespace {

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ".TP", ".B CODE", the meaning: each entry of the page's EXIT STATUS list.
std::vector<ExitCodeLine> ManPageCodes(const std::string& page) {
  std::vector<std::string> lines = Lines(FileText(page));
  std::vector<ExitCodeLine> codes;
  size_t i = 0;
  while (i < lines.size() && lines[i] != ".SH EXIT STATUS") ++i;
  for (++i; i + 2 < lines.size() && lines[i] == ".TP"; i += 3) {
    if (lines[i + 1].rfind(".B ", 0) != 0) break;
    codes.push_back({lines[i + 1].substr(3), lines[i + 2]});
  }
  return codes;
}

// Each tool's page lists its own codes; lptburn(7) lists every code of every program.
TEST(ExitCodesTest, ManPagesListTheirToolsCodesAsTheTableHasThem) {
  struct Page {
    const char* name;
    uint8_t tools;
  } pages[] = {{"chipput.1", ExitCodeTool(ToolKind::kChipPut)},
               {"chipget.1", ExitCodeTool(ToolKind::kChipGet)},
               {"chipchk.1", ExitCodeTool(ToolKind::kChipChk)},
               {"lptburn-vcd.1", kVcdTool},
               {"lptburn.7", kEveryTool | kVcdTool}};
  for (const Page& page : pages) {
    SCOPED_TRACE(page.name);
    EXPECT_EQ(ManPageCodes(std::string(LPTBURN_BUILD_DIR) + "/man/" + page.name),
              ExitCodeLines(page.tools));
  }
}

// Every code a tool's end can take has its row for that tool: the passes' verdicts, the
// run-time error of each errno a file call can meet, the range check, the break and the
// signals.
TEST(ExitCodesTest, EveryCodeAnEndTakesHasItsRow) {
  std::vector<int> codes = {dos::kRangeCheck, exit_code::kBreak, kSignalCodes,
                            dos::FromErrno(ENOENT, "/no/such/folder/file")};
  for (Verdict v :
       {Verdict::kSucceeded, Verdict::kChipFailed, Verdict::kProgrammerLost, Verdict::kNoChip}) {
    codes.push_back(ExitCodeOf(v));
  }
  for (int err = 1; err < 134; ++err) codes.push_back(dos::FromErrno(err));
  for (ToolKind tool : {ToolKind::kChipPut, ToolKind::kChipGet, ToolKind::kChipChk}) {
    std::vector<std::string> listed;
    for (const ExitCodeLine& line : ExitCodeLines(ExitCodeTool(tool))) listed.push_back(line.code);
    for (int code : codes) {
      EXPECT_NE(std::find(listed.begin(), listed.end(), ExitCodeText(code)), listed.end())
          << "tool " << static_cast<int>(tool) << ", code " << code;
    }
  }
}

}  // namespace
