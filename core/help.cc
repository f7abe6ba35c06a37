// Help and version texts.
#include "core/help.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "core/exit_codes.h"
#include "core/options.h"
#include "lptburn/version.h"
#include "pc/end/ending.h"
#include "pc/end/language.h"

namespace {

struct ToolHelp {
  const char* usage;
  const char* does;
};

constexpr ToolHelp kHelp[] = {
    {Msgid("chipput [OPTION]... FILE TYPE"),
     Msgid("Programs an EPROM from FILE (a raw image, Intel HEX or Motorola S-record; - is\n"
           "standard input, and a pipe is read to its end first) and verifies it. A load\n"
           "file is known by its first record or its name (.hex, .s19, ...); text without a\n"
           "record is refused unless --format=raw. Programming only clears bits: --check\n"
           "reads the chip first (\"Branje...\") and refuses, with the voltage off, an image\n"
           "that needs a bit set back to 1 (erase under UV first); --skip-matching gives no\n"
           "pulse to a byte that already holds its value and, when none is left, never\n"
           "switches the voltage on; --verify-only only compares. A failure names the\n"
           "address, what it should hold and what it reads; a success ends with \"chipput: N\n"
           "bytes, sum 0xSSSS, CRC-32 0xCCCCCCCC\" (the sum as on EPROM labels, the CRC-32\n"
           "as crc32(1) prints it). --repeat programs a batch, one prompt a chip, until N\n"
           "chips or the end of input (Ctrl-D), and counts them in a last line; --log=FILE\n"
           "appends one JSON line per chip.")},
    {Msgid("chipget [OPTION]... FILE TYPE"),
     Msgid("Reads an EPROM into FILE and verifies it by a second reading. FILE is Intel HEX\n"
           "when it ends in .hex, .ihx, .ihex, .mcs or .h86, S-records when it ends in\n"
           ".srec, .s19, .s28 (S2), .s37 (S3) or .mot, raw otherwise (or as --format says);\n"
           "- is standard output, and pipes are written straight through. A mismatch names\n"
           "the address and both readings, and keeps the file it replaced as FILE~ (or\n"
           "FILE~1, FILE~2, ... when that is taken); a success ends with the dump's size,\n"
           "16-bit sum and CRC-32. --repeat reads a batch, one prompt a chip, into FILE,\n"
           "FILE-2, FILE-3, ... (the number before the extension) until N chips or the end\n"
           "of input (Ctrl-D); --log=FILE appends one JSON line per chip.")},
    {Msgid("chipchk [OPTION]... TYPE"),
     Msgid("Tells whether an EPROM is blank (every byte 0xFF). A chip that is not names the\n"
           "first address that is not 0xFF and what it reads there.")},
};

// Before the exit codes: the chip types in place of the "%s".
constexpr const char* kSettings = Msgid(
    "TYPE is %s.\n"
    "\n"
    "The programmer is looked for on LPT1, then LPT2. Settings:\n"
    "  LPTBURN_LPT1, LPTBURN_LPT2  what hangs there: /dev/parportN (ppdev; defaults\n"
    "                              /dev/parport0 and /dev/parport1), none, empty, or\n"
    "                              sim:TYPE:FILE[:OPTIONS], a simulated programmer\n"
    "  LPTBURN_CLOCK               virtual or real (real with a ppdev port)\n"
    "  LPTBURN_TRACE               a file that receives every port access\n"
    "  LPTBURN_REALTIME            auto, off or require: real-time priority for\n"
    "                              the real clock's pulses\n"
    "  LPTBURN_PROGRESS            auto, always or never: --progress's default\n"
    "\n"
    "Exit codes:\n");
// After them: the tool's name in place of the "%s".
constexpr const char* kClosing = Msgid(
    "The console's texts follow the locale (LC_ALL, LC_MESSAGES, LANG, LANGUAGE):\n"
    "Slovenian as the tool always had them in the C and POSIX locales and in\n"
    "Slovenian ones, English in an English locale (LANG=en_GB.UTF-8 or LANGUAGE=en),\n"
    "in the locale's character set (ASCII in C; sl_SI.IBM852 gives the DOS bytes).\n"
    "bash and zsh complete the options, their values and the arguments.\n"
    "See %s(1) and lptburn(7).\n");

// The tool's exit codes, one per line: the code in a column of its own, the meaning
// folded to the width of a terminal.
std::string ExitCodeHelp(ToolKind tool) {
  constexpr size_t kWidth = 79;
  const std::string indent(9, ' ');
  std::string text;
  for (const ExitCodeLine& line : ExitCodeLines(ExitCodeTool(tool))) {
    std::string row = "  " + line.code + std::string(indent.size() - 2 - line.code.size(), ' ');
    size_t pos = 0;
    while (pos < line.meaning.size()) {
      size_t end = line.meaning.find(' ', pos);
      if (end == std::string::npos) end = line.meaning.size();
      std::string word = line.meaning.substr(pos, end - pos);
      if (row.size() > indent.size() && row.size() + 1 + word.size() > kWidth) {
        text += row + "\n";
        row = indent + word;
      } else {
        row += (row.size() > indent.size() ? " " : "") + word;
      }
      pos = end + 1;
    }
    text += row + "\n";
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
    text = Fill(Tr("Usage: %s"), {Tr(h.usage)}) + "\n" + Tr(h.does) + "\n\n" + Tr("Options:") +
           "\n" + options::HelpLines(tool) + "\n" + Fill(Tr(kSettings), {ChipTypeList(true)}) +
           ExitCodeHelp(tool) + "\n" + Fill(Tr(kClosing), {name});
  }
  // A full disk or a closed standard output is not a help answered.
  return WriteAllUnlessBreak(1, text) == 0 ? exit_code::kOk : exit_code::kIoError;
}
