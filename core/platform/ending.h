// How a tool process ends: the exit codes, the pending user break, the run-time error
// stop, and the steps every end runs. It sits below the console, keyboard and files so
// that each of them can stop the tool; they register their own end steps here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/platform/source_place.h"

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

// Runs the safe-end hook and every registered end step, then ends with `code`.
[[noreturn]] void EndProcess(uint8_t code);

// The safe end first (the report may block on a standard output nobody reads), then
// "Runtime error NNN at SSSS:OOOO." on standard output and the end with code NNN.
[[noreturn]] void ErrorStop(uint16_t number, SourcePlace where = SourcePlace::Current());

// The report line, without the process end; SSSS numbers the source file, OOOO is the line.
std::string FormatErrorReport(uint16_t number, const SourcePlace& where);

// Runs once, first thing on every end (normal, failure, error stop, break). The write
// tool puts its pulse engine and programming voltage into a safe state here.
void SetSafeEndHook(void (*hook)());
// Runs the hook now, if one is armed, and disarms it.
void RunSafeEndHook();

// A step of the stand-in PC's own end (terminal settings, unfinished saves, devices). Steps
// run last registered first, after the safe-end hook; registering one twice is harmless.
void OnEveryEnd(void (*step)());

// Break handling: a signal only marks the break; the console acts on it after its next
// write.
bool BreakPending();
void ClearBreak();
// Async-signal-safe.
void MarkBreak();
inline void RequestBreakForTesting() { MarkBreak(); }

// Writes all of `data` to `fd`, resuming after signals. Returns 0 or the errno that
// stopped it; a pending break also stops it (EINTR).
int WriteAll(int fd, std::string_view data);
