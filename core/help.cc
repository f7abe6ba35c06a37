// Help and version texts.
#include "core/help.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "core/options.h"
#include "pc/end/ending.h"

namespace {

constexpr const char* kVersion = "lptburn 1.1";

struct ToolHelp {
  const char* name;
  const char* usage;
  const char* does;
};

constexpr ToolHelp kHelp[] = {
    {"chipput", "chipput [OPTION]... FILE TYPE",
     "Programs an EPROM from FILE (a raw image, Intel HEX or Motorola S-record) and verifies\n"
     "it."},
    {"chipget", "chipget [OPTION]... FILE TYPE",
     "Reads an EPROM into FILE (a raw image) and verifies it by a second reading."},
    {"chipchk", "chipchk [OPTION]... TYPE", "Tells whether an EPROM is blank (every byte 0xFF)."},
};

constexpr const char* kCommon =
    "\n"
    "TYPE is 27256 (32 KiB), 27128 (16 KiB) or 2764 (8 KiB).\n"
    "\n"
    "The programmer is looked for on LPT1, then LPT2. Settings:\n"
    "  LPTBURN_LPT1, LPTBURN_LPT2  what hangs there: /dev/parportN (ppdev; defaults\n"
    "                              /dev/parport0 and /dev/parport1), none, empty, or\n"
    "                              sim:TYPE:FILE[:OPTIONS], a simulated programmer\n"
    "  LPTBURN_CLOCK               virtual or real (real with a ppdev port)\n"
    "  LPTBURN_TRACE               a file that receives every port access\n"
    "\n"
    "Exit codes:\n"
    "  0    done: programmed and verified, read and verified, or blank\n"
    "  1    the chip failed: programming, verify or read mismatch, not blank\n"
    "  64   usage text shown\n"
    "  65   image file empty, too large for the chip, or a bad load file\n"
    "  66   image file absent or not openable\n"
    "  69   programmer not found, or it stopped answering\n"
    "  74   image file read short\n"
    "  75   a simulated chip file is in use by another tool\n"
    "  78   a bad LPTBURN_* setting or chip file\n"
    "  255  user break (Ctrl-C, SIGTERM, SIGHUP)\n"
    "  other  a run-time error stop, with its report on standard output\n"
    "\n"
    "The texts on the console are Slovenian. See %s(1) and lptburn(7).\n";

}  // namespace

int AnswerHelpOrVersion(int argc, char** argv, ToolKind tool) {
  options::Early early = options::FindHelpOrVersion(argc, argv);
  if (early == options::Early::kNone) return -1;
  const ToolHelp& h = kHelp[static_cast<int>(tool)];
  std::string text;
  if (early == options::Early::kVersion) {
    text = std::string(h.name) + " (" + kVersion + ")\n";
  } else {
    std::string common = kCommon;
    common.replace(common.find("%s"), 2, h.name);
    text = std::string("Usage: ") + h.usage + "\n" + h.does + "\n\nOptions:\n" +
           options::HelpLines(tool) + common;
  }
  // A full disk or a closed standard output is not a help answered.
  return WriteAll(1, text) == 0 ? exit_code::kOk : exit_code::kIoError;
}
