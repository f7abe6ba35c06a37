// The exit codes every lptburn program ends with, for the tools' ends, their exit-code
// table and lptburn-vcd alike: the sysexits.h values where one fits, the DOS program's
// own where it had one.
#pragma once

#include <cstdint>

namespace exit_code {
inline constexpr uint8_t kOk = 0;
inline constexpr uint8_t kChipFailed = 1;
inline constexpr uint8_t kUsage = 64;
inline constexpr uint8_t kImageRefused = 65;  // EX_DATAERR: also a trace that is none
inline constexpr uint8_t kImageAbsent = 66;   // EX_NOINPUT: also a trace that cannot be read
inline constexpr uint8_t kNoProgrammer = 69;
inline constexpr uint8_t kOsError = 71;       // EX_OSERR: a helper the run needs cannot start
inline constexpr uint8_t kCannotCreate = 73;  // EX_CANTCREAT: an output that cannot be made
inline constexpr uint8_t kIoError = 74;       // EX_IOERR: an image read short, an answer unwritten
inline constexpr uint8_t kShortRead = kIoError;
inline constexpr uint8_t kChipFileBusy = 75;
inline constexpr uint8_t kBadSetup = 78;
inline constexpr uint8_t kBreak = 255;
}  // namespace exit_code
