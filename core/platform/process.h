// Process start and end for the stand-in PC: the run-time error stop, the user break and
// the one hook through which a tool makes its hardware safe before any end.
#pragma once

#include <cstdint>
#include "core/platform/source_place.h"
#include <string_view>

// Sets up everything the tool logic expects of the PC: standard descriptors, signals,
// command line, printer-port attachments and clock from the environment, trace, console
// and keyboard. A bad environment ends the process here with one clear line.
void PlatformStart(int argc, char** argv);

[[noreturn]] void EndProcess(uint8_t code);

// "Runtime error NNN at SSSS:OOOO." on standard output, then the end with code NNN.
[[noreturn]] void ErrorStop(uint16_t number,
                            SourcePlace where = SourcePlace::Current());

// The report line, without the process end; SSSS numbers the source file, OOOO is the line.
std::string FormatErrorReport(uint16_t number, const SourcePlace& where);

// Runs once, first thing on every end (normal, failure, error stop, break). The write
// tool puts its pulse engine and programming voltage into a safe state here.
void SetSafeEndHook(void (*hook)());

// Break handling: a signal only marks the break; the console acts on it after its next
// write.
bool BreakPending();
void ActOnPendingBreak();
void RequestBreakForTesting();

// The name the tool was started as, for the platform's own error lines.
std::string_view ProgramName();

// One line on standard error for problems of the Linux side (attachments, chip files),
// written as is and never subject to the break.
void PlatformMessage(std::string_view text);

namespace exit_code {
inline constexpr uint8_t kOk = 0;
inline constexpr uint8_t kChipFailed = 1;
inline constexpr uint8_t kUsage = 64;
inline constexpr uint8_t kImageRefused = 65;
inline constexpr uint8_t kImageAbsent = 66;
inline constexpr uint8_t kNoProgrammer = 69;
inline constexpr uint8_t kShortRead = 74;
inline constexpr uint8_t kChipFileBusy = 75;
inline constexpr uint8_t kBadSetup = 78;
inline constexpr uint8_t kBreak = 255;
}  // namespace exit_code
