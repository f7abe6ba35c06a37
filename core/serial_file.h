// The file that holds the next serial number, one line of decimal text. Tools side by side
// (two programmers, one file) take from it in turn: each takes it locked, reads it, and
// writes the next number back whole (a new file renamed over it), so a crash at any moment
// leaves the old number or the new, never part of a line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace serial_file {

// Makes FILE hold `start` when there is no FILE (whole: written beside it, then linked into
// place, so a tool that finds it finds it complete); a FILE already there is kept as it is.
// False with the reason when it could not be made.
bool CreateIfMissing(const std::string& path, uint64_t start, std::string& error);

// What FILE holds now, read without the lock: for the checks before the first chip.
bool Read(const std::string& path, uint64_t& value, std::string& error);

enum class Take : uint8_t { kTaken, kRefused, kFailed };
// Takes the next serial: FILE locked (a lock another tool holds is waited for, a break
// heard meanwhile), its number N read, `use(N)` asked while the lock is held (it records N
// where a gap will be found, or refuses it), then N + `step` written back whole and the lock
// let go. kRefused when `use` refused N: FILE is left as it was. kFailed with the reason when
// FILE could not be read or written, or N + step is past 64 bits.
Take TakeNext(const std::string& path, uint64_t step, const std::function<bool(uint64_t)>& use,
              uint64_t& serial, std::string& error);

}  // namespace serial_file
