// The exit-code table.
#include "core/exit_codes.h"

#include "pc/end/dos_errors.h"
#include "pc/end/ending.h"
#include "pc/end/language.h"

namespace {

// Holds the exit codes as a constant table and turns it into lines of code and meaning for
// whichever tools are asked for. The rows pass through in table order: a tool mask picks them,
// ExitCodeText writes the code, Tr puts the meaning into words, and neighbours with the same code
// are joined. Nothing is kept between calls, so the result depends on the table, the mask and what
// Tr returns. The joining looks back only one line, so rows that share a code have to stay
// together in the table.
constexpr uint8_t kPut = ExitCodeTool(ToolKind::kChipPut);
constexpr uint8_t kGet = ExitCodeTool(ToolKind::kChipGet);
constexpr uint8_t kChk = ExitCodeTool(ToolKind::kChipChk);

// One cause of one exit code. Tools that end so for the same reason share a row by or-ing their
// bits, while a different wording for the same code needs a row of its own.
struct ExitCodeRow {
  int code;       // kSignalCodes for 128 + n
  uint8_t tools;  // ExitCodeTool() bits of the tools that end so
  // The untranslated text. The table is built at compile time, so the translation waits until
  // ExitCodeLines passes it to Tr.
  const char* meaning;
};

// In code order; a code may have several rows, for different tools or causes.
constexpr ExitCodeRow kRows[] = {
    {exit_code::kOk, kPut, MsgidEn("programmed and verified")},
    {exit_code::kOk, kGet, MsgidEn("read and verified")},
    {exit_code::kOk, kChk, MsgidEn("the chip is blank")},
    {exit_code::kOk, kVcdTool, MsgidEn("the dump was written")},
    {exit_code::kOk, kEveryTool | kVcdTool, MsgidEn("help or version shown")},
    {exit_code::kChipFailed, kPut,
     MsgidEn("programming or verify failed; with --check, the chip needs erasing first; with "
             "--verify-only, the chip does not hold the image")},
    {exit_code::kChipFailed, kPut,
     MsgidEn("the guardian ended the run: it made the programmer safe, or it died")},
    {exit_code::kChipFailed, kGet, MsgidEn("the two readings differ")},
    {exit_code::kChipFailed, kPut | kGet, MsgidEn("with --repeat, a chip of the batch failed")},
    {exit_code::kChipFailed, kChk,
     MsgidEn("the chip is not blank; with --pin-test, a data line stuck or shorted")},
    {dos::kFileNotFound, kEveryTool, MsgidEn("run-time error: file not found")},
    {dos::kPathNotFound, kEveryTool, MsgidEn("run-time error: path not found, or a name too long")},
    {dos::kTooManyOpenFiles, kEveryTool, MsgidEn("run-time error: too many open files")},
    {dos::kAccessDenied, kEveryTool, MsgidEn("run-time error: access denied")},
    {exit_code::kUsage, kEveryTool | kVcdTool, MsgidEn("usage text shown")},
    {exit_code::kUsage, kVcdTool,
     MsgidEn("OUT.vcd is the trace itself, a folder, or a file that is no dump")},
    {exit_code::kImageRefused, kPut,
     MsgidEn("image file empty, too large for the chip, or a bad load file")},
    {exit_code::kImageRefused, kVcdTool,
     MsgidEn("the trace holds a line that is no trace line, or a time that goes back with no run "
             "line; it "
             "holds no run N, or no port took a command in the run")},
    {exit_code::kImageAbsent, kPut, MsgidEn("image file absent or not openable")},
    {exit_code::kImageAbsent, kVcdTool, MsgidEn("the trace cannot be opened or read")},
    {exit_code::kNoProgrammer, kEveryTool,
     MsgidEn("programmer not found, or it stopped answering; with --list-ports, no usable port")},
    {exit_code::kNoProgrammer, kPut,
     MsgidEn(
         "a port that stopped taking writes: the voltage may still be on, switch the programmer "
         "off")},
    {exit_code::kOsError, kEveryTool,
     MsgidEn(
         "a helper the run needs cannot start: the guardian, the tick thread or the trace writer")},
    {exit_code::kOsError, kPut,
     MsgidEn("LPTBURN_REALTIME=require, and no real-time priority was granted")},
    {exit_code::kCannotCreate, kPut | kGet,
     MsgidEn("the --log file cannot be opened, or a record written")},
    {exit_code::kCannotCreate, kVcdTool, MsgidEn("OUT.vcd cannot be created or replaced")},
    {exit_code::kIoError, kPut, MsgidEn("image file read short")},
    {exit_code::kIoError, kGet, MsgidEn("the dump's reader closed its pipe before the end")},
    {exit_code::kIoError, kEveryTool | kVcdTool, MsgidEn("help or version could not be written")},
    {exit_code::kIoError, kVcdTool, MsgidEn("the dump could not be written")},
    {exit_code::kChipFileBusy, kEveryTool,
     MsgidEn("a simulated chip file is in use by another tool")},
    {exit_code::kBadSetup, kEveryTool,
     MsgidEn("a bad LPTBURN_* setting or chip file, or two files of the run that are one")},
    {dos::kDiskFull, kEveryTool, MsgidEn("run-time error: disk full")},
    {dos::kFileNotOpen, kEveryTool, MsgidEn("run-time error: file not open")},
    {dos::kWriteProtected, kEveryTool, MsgidEn("run-time error: read-only file system")},
    {dos::kDriveNotReady, kEveryTool, MsgidEn("run-time error: no medium, device not ready")},
    {dos::kGeneralFailure, kEveryTool,
     MsgidEn("run-time error: I/O error, or another system error")},
    {dos::kRangeCheck, kEveryTool, MsgidEn("run-time error: range check")},
    {exit_code::kBreak, kEveryTool, MsgidEn("user break (Ctrl-C, SIGTERM, SIGHUP)")},
    {kSignalCodes, kEveryTool, MsgidEn("ended by signal n, after the safe end")},
};

}  // namespace

// The signal rows carry -1, which is only a marker and must not be printed as a number; any other
// value is written in decimal.
std::string ExitCodeText(int code) { return code == kSignalCodes ? "128+n" : std::to_string(code); }

// With several bits in the mask, a row that fits more than one of the tools still comes out once,
// and the text does not say whose it is. A mask of 0 gives an empty list.
std::vector<ExitCodeLine> ExitCodeLines(uint8_t tools) {
  std::vector<ExitCodeLine> lines;
  for (const ExitCodeRow& row : kRows) {
    // One shared bit is enough: for the mask 0x08, a row with 0x07 | 0x08 stays and a row with
    // 0x07 is left out.
    if ((row.tools & tools) == 0) continue;
    std::string code = ExitCodeText(row.code);
    // Compared with the last line kept, not the last row seen, so skipped rows in between do not
    // split a code. The empty test comes first because back() needs an element.
    if (!lines.empty() && lines.back().code == code) {
      // For chipchk, code 0 becomes "the chip is blank; help or version shown" when untranslated.
      lines.back().meaning += "; " + Tr(row.meaning);
    } else {
      lines.push_back({code, Tr(row.meaning)});
    }
  }
  return lines;
}
