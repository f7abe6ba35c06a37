// The exit-code table.
#include "core/exit_codes.h"

#include "pc/end/dos_errors.h"
#include "pc/end/ending.h"
#include "pc/end/language.h"

namespace {

constexpr uint8_t kPut = ExitCodeTool(ToolKind::kChipPut);
constexpr uint8_t kGet = ExitCodeTool(ToolKind::kChipGet);
constexpr uint8_t kChk = ExitCodeTool(ToolKind::kChipChk);

struct ExitCodeRow {
  int code;       // kSignalCodes for 128 + n
  uint8_t tools;  // ExitCodeTool() bits of the tools that end so
  const char* meaning;
};

// In code order; a code may have several rows, for different tools or causes.
constexpr ExitCodeRow kRows[] = {
    {exit_code::kOk, kPut, Msgid("programmed and verified")},
    {exit_code::kOk, kGet, Msgid("read and verified")},
    {exit_code::kOk, kChk, Msgid("the chip is blank")},
    {exit_code::kOk, kVcdTool, Msgid("the dump was written")},
    {exit_code::kOk, kEveryTool | kVcdTool, Msgid("help or version shown")},
    {exit_code::kChipFailed, kPut,
     Msgid("programming or verify failed; with --check, the chip needs erasing first; with "
           "--verify-only, the chip does not hold the image")},
    {exit_code::kChipFailed, kPut,
     Msgid("the guardian ended the run: it made the programmer safe, or it died")},
    {exit_code::kChipFailed, kGet, Msgid("the two readings differ")},
    {exit_code::kChipFailed, kPut | kGet, Msgid("with --repeat, a chip of the batch failed")},
    {exit_code::kChipFailed, kChk,
     Msgid("the chip is not blank; with --pin-test, a data line stuck or shorted")},
    {dos::kFileNotFound, kEveryTool, Msgid("run-time error: file not found")},
    {dos::kPathNotFound, kEveryTool, Msgid("run-time error: path not found, or a name too long")},
    {dos::kTooManyOpenFiles, kEveryTool, Msgid("run-time error: too many open files")},
    {dos::kAccessDenied, kEveryTool, Msgid("run-time error: access denied")},
    {exit_code::kUsage, kEveryTool | kVcdTool, Msgid("usage text shown")},
    {exit_code::kUsage, kVcdTool,
     Msgid("OUT.vcd is the trace itself, a folder, or a file that is no dump")},
    {exit_code::kImageRefused, kPut,
     Msgid("image file empty, too large for the chip, or a bad load file")},
    {exit_code::kImageRefused, kVcdTool,
     Msgid("the trace holds a line that is no trace line, or a time that goes back with no run "
           "line; it "
           "holds no run N, or no port took a command in the run")},
    {exit_code::kImageAbsent, kPut, Msgid("image file absent or not openable")},
    {exit_code::kImageAbsent, kVcdTool, Msgid("the trace cannot be opened or read")},
    {exit_code::kNoProgrammer, kEveryTool,
     Msgid("programmer not found, or it stopped answering; with --list-ports, no usable port")},
    {exit_code::kNoProgrammer, kPut,
     Msgid("a port that stopped taking writes: the voltage may still be on, switch the programmer "
           "off")},
    {exit_code::kOsError, kEveryTool,
     Msgid(
         "a helper the run needs cannot start: the guardian, the tick thread or the trace writer")},
    {exit_code::kOsError, kPut,
     Msgid("LPTBURN_REALTIME=require, and no real-time priority was granted")},
    {exit_code::kCannotCreate, kPut | kGet,
     Msgid("the --log file cannot be opened, or a record written")},
    {exit_code::kCannotCreate, kVcdTool, Msgid("OUT.vcd cannot be created or replaced")},
    {exit_code::kIoError, kPut, Msgid("image file read short")},
    {exit_code::kIoError, kGet, Msgid("the dump's reader closed its pipe before the end")},
    {exit_code::kIoError, kEveryTool | kVcdTool, Msgid("help or version could not be written")},
    {exit_code::kIoError, kVcdTool, Msgid("the dump could not be written")},
    {exit_code::kChipFileBusy, kEveryTool,
     Msgid("a simulated chip file is in use by another tool")},
    {exit_code::kBadSetup, kEveryTool,
     Msgid("a bad LPTBURN_* setting or chip file, or two files of the run that are one")},
    {dos::kDiskFull, kEveryTool, Msgid("run-time error: disk full")},
    {dos::kFileNotOpen, kEveryTool, Msgid("run-time error: file not open")},
    {dos::kWriteProtected, kEveryTool, Msgid("run-time error: read-only file system")},
    {dos::kDriveNotReady, kEveryTool, Msgid("run-time error: no medium, device not ready")},
    {dos::kGeneralFailure, kEveryTool, Msgid("run-time error: I/O error, or another system error")},
    {dos::kRangeCheck, kEveryTool, Msgid("run-time error: range check")},
    {exit_code::kBreak, kEveryTool, Msgid("user break (Ctrl-C, SIGTERM, SIGHUP)")},
    {kSignalCodes, kEveryTool, Msgid("ended by signal n, after the safe end")},
};

}  // namespace

std::string ExitCodeText(int code) { return code == kSignalCodes ? "128+n" : std::to_string(code); }

std::vector<ExitCodeLine> ExitCodeLines(uint8_t tools) {
  std::vector<ExitCodeLine> lines;
  for (const ExitCodeRow& row : kRows) {
    if ((row.tools & tools) == 0) continue;
    std::string code = ExitCodeText(row.code);
    if (!lines.empty() && lines.back().code == code) {
      lines.back().meaning += "; " + Tr(row.meaning);
    } else {
      lines.push_back({code, Tr(row.meaning)});
    }
  }
  return lines;
}
