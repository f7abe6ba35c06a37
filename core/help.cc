// Help and version texts.
#include "core/help.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/exit_codes.h"
#include "core/options.h"
#include "image/image_formats.h"
#include "lptburn/version.h"
#include "pc/end/ending.h"
#include "pc/end/language.h"
#include "wiring/setting_names.h"

namespace {

struct ToolHelp {
  const char* usage;
  const char* does;
};

constexpr ToolHelp kHelp[] = {
    {MsgidEn("chipput [OPTION]... FILE TYPE"),
     MsgidEn("Programs an EPROM from FILE (%s; - is standard input, and a pipe is read to its "
             "end first) and verifies it. A load file is known by its first record or its name "
             "(%s, ...); text without a record is refused unless --format=raw. Programming only "
             "clears bits: --check reads the chip first (\"Branje...\") and refuses, with the "
             "voltage off, an image that needs a bit set back to 1 (erase under UV first); "
             "--skip-matching gives no pulse to a byte that already holds its value and, when "
             "none is left, never switches the voltage on; --verify-only only compares. A "
             "failure names the address, what it should hold and what it reads; a success ends "
             "with the chip sum, \"chip sum 0xSSSS, CRC-32 0xCCCCCCCC (all N bytes)\": the "
             "16-bit sum of every byte of the chip, as on EPROM labels, and the CRC-32 as "
             "crc32(1) prints it, the same from chipget and chipchk; an image shorter than the "
             "chip has its own sums beside it. --repeat programs a batch, one prompt a "
             "chip, until N chips or the end of input (Ctrl-D), and counts them in a last line; "
             "--log=FILE appends one JSON line per chip.")},
    {MsgidEn("chipget [OPTION]... FILE TYPE"),
     MsgidEn("Reads an EPROM into FILE and verifies it by a second reading. FILE is %s, raw "
             "otherwise (or as --format says); - is standard output, and pipes are written "
             "straight through. A mismatch names the address and both readings, and keeps the "
             "file it replaced as FILE~ (or FILE~1, FILE~2, ... when that is taken); a success "
             "ends with the chip sum, the 16-bit sum and CRC-32 of every byte. --repeat reads a "
             "batch, one "
             "prompt a chip, into FILE, FILE-2, FILE-3, ... (the number before the extension) "
             "until N chips or the end of input (Ctrl-D); --log=FILE appends one JSON line per "
             "chip.")},
    {MsgidEn("chipchk [OPTION]... TYPE"),
     MsgidEn("Tells whether an EPROM is blank (every byte 0xFF). A chip that is not names the "
             "first address that is not 0xFF and what it reads there; either way the chip sum "
             "(16-bit sum and CRC-32 of every byte) follows.")},
};

// Lists of the format table's rows as the tools' texts name them: "a raw image, Intel HEX
// or S-records"; ".hex, .srec"; "Intel HEX when it ends in .hex, ... or .h86, S-records
// when it ends in .srec, ..., .s28 (S2), ... or .mot".
std::string InList(const std::vector<std::string>& items, bool last_with_or) {
  std::string list;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) list += last_with_or && i + 1 == items.size() ? " or " : ", ";
    list += items[i];
  }
  return list;
}

std::string FormatNames() {
  std::vector<std::string> names;
  for (const ImageFormatRow& row : kImageFormats) names.push_back(Tr(row.what));
  return InList(names, true);
}

std::string LoadFormatExtensions(bool all) {
  std::vector<std::string> parts;
  for (const ImageFormatRow& row : kImageFormats) {
    if (row.starts_record == nullptr) continue;
    if (!all) {
      parts.emplace_back(row.extensions.front().text);
      continue;
    }
    std::vector<std::string> extensions;
    for (const FormatExtension& e : row.extensions) {
      extensions.push_back(std::string(e.text) + (e.note ? " (" + std::string(e.note) + ")" : ""));
    }
    parts.push_back(Fill(TrEn("%s when it ends in %s"), {Tr(row.what), InList(extensions, true)}));
  }
  return InList(parts, false);
}

// What a tool does, with the format table's lists in place of its "%s" marks.
std::string Does(ToolKind tool) {
  const char* does = kHelp[static_cast<int>(tool)].does;
  switch (tool) {
    case ToolKind::kChipPut:
      return Fill(Tr(does), {FormatNames(), LoadFormatExtensions(false)});
    case ToolKind::kChipGet:
      return Fill(Tr(does), {LoadFormatExtensions(true)});
    case ToolKind::kChipChk:
      break;
  }
  return Tr(does);
}

constexpr size_t kHelpWidth = 79;

// `text` folded at blanks into lines of at most kHelpWidth, each after `first` (the first
// line) or `indent` (the rest); a word longer than a line stands alone.
std::string Folded(std::string_view text, std::string first, const std::string& indent) {
  std::string out;
  std::string row = std::move(first);
  const size_t start = row.size();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = std::min(text.find(' ', pos), text.size());
    std::string_view word = text.substr(pos, end - pos);
    bool empty = row.size() == start || row.size() == indent.size();
    if (!empty && row.size() + 1 + word.size() > kHelpWidth) {
      out += row + "\n";
      row = indent + std::string(word);
    } else {
      row += (empty ? "" : " ") + std::string(word);
    }
    pos = end + 1;
  }
  return out + row + "\n";
}

// Before the exit codes: the chip types in place of the "%s".
constexpr const char* kSettings = MsgidEn(
    "TYPE is %s.\n"
    "\n"
    "The programmer is looked for on LPT1, then LPT2. Settings:\n");
constexpr const char* kExitCodes = MsgidEn("Exit codes:\n");
// After them: the tool's name in place of the "%s".
constexpr const char* kClosing = MsgidEn(
    "The console's texts follow the locale (LC_ALL, LC_MESSAGES, LANG, LANGUAGE):\n"
    "Slovenian as the tool always had them in the C and POSIX locales and in\n"
    "Slovenian ones, English in an English locale (LANG=en_GB.UTF-8 or LANGUAGE=en),\n"
    "in the locale's character set (ASCII in C; sl_SI.IBM852 gives the DOS bytes).\n"
    "bash and zsh complete the options, their values and the arguments.\n"
    "See %s(1) and lptburn(7).\n");

// The tool's exit codes, one per line: the code in a column of its own, the meaning
// folded to the width of a terminal.
// The settings' lines from wiring's table: the names in a column of their own (those that
// share a line together), what each does folded beside them.
std::string SettingHelp() {
  constexpr size_t kColumn = 30;
  std::string text;
  std::string names;
  for (const SettingRow& row : SettingRows()) {
    names += (names.empty() ? "  " : ", ") + std::string(row.name);
    if (row.does == nullptr) continue;
    if (names.size() < kColumn) {
      names.resize(kColumn, ' ');
    } else {
      names += "\n" + std::string(kColumn, ' ');
    }
    text += Folded(Tr(row.does), names, std::string(kColumn, ' '));
    names.clear();
  }
  return text;
}

std::string ExitCodeHelp(ToolKind tool) {
  const std::string indent(9, ' ');
  std::string text;
  for (const ExitCodeLine& line : ExitCodeLines(ExitCodeTool(tool))) {
    text +=
        Folded(line.meaning,
               "  " + line.code + std::string(indent.size() - 2 - line.code.size(), ' '), indent);
  }
  return text;
}

}  // namespace

int AnswerHelpOrVersion(int argc, char** argv, ToolKind tool) {
  options::Early early = options::FindHelpOrVersion(argc, argv);
  if (early == options::Early::kNone) return -1;
  const ToolHelp& h = kHelp[static_cast<int>(tool)];
  const std::string name(ToolName(tool));
  std::string text;
  if (early == options::Early::kVersion) {
    text = name + " (" + lptburn::kProductAndVersion + ")\n";
  } else {
    text = Fill(TrEn("Usage: %s"), {Tr(h.usage)}) + "\n" + Folded(Does(tool), "", "") + "\n" +
           TrEn("Options:") + "\n" + options::HelpLines(tool) + "\n" +
           Fill(Tr(kSettings), {ChipTypeList(true)}) + SettingHelp() + "\n" + Tr(kExitCodes) +
           ExitCodeHelp(tool) + "\n" + Fill(Tr(kClosing), {name});
  }
  // A full disk or a closed standard output is not a help answered.
  return WriteAllUnlessBreak(1, text) == 0 ? exit_code::kOk : exit_code::kIoError;
}
