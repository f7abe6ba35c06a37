// DOS-style file services over POSIX calls: record sizes, a recorded I/O result and the
// DOS error numbers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/end/source_place.h"

struct DosFile {
  int fd = -1;
  std::string name;  // as the tool was given it, for the line that explains a failure
  uint16_t record_size = 1;
  // A new file is written under a temporary name beside its target and renamed over it
  // when closed, so a failed save never destroys what was there.
  std::string temp_path;
  std::string target_path;
  // Where a rename cannot serve (the file has other names, or its directory takes no new
  // file), the contents gather here and go over the old ones in place when closed, once
  // the space for them is reserved.
  bool in_place = false;
  std::string in_place_data;
  bool operator==(const DosFile&) const = default;
};

// Opens an existing regular file for reading. A directory, FIFO or device is refused
// with error 5, and the open never blocks.
void OpenExisting(DosFile& file, std::string_view name, uint16_t record_size,
                  SourcePlace where = SourcePlace::Current());
// Creates the file or replaces an existing one. "-" is standard output; it and any other
// name of a pipe, FIFO, character device or open descriptor (/dev/stdout, /dev/fd/N) are
// written straight through, with nothing renamed or kept aside. A regular target (or the file a
// symbolic link leads to) is replaced only when CloseFile completes, keeping its mode,
// owner and group; a target that is not a regular file, such as /dev/null, is written in
// place. So is a regular target with other hard links (every name then shows the new
// contents) or in a directory that takes no new file, with its space reserved first.
void OpenNew(DosFile& file, std::string_view name, uint16_t record_size,
             SourcePlace where = SourcePlace::Current());
// Fails as OpenNew would on `name`, and leaves everything as it was: a new file goes in
// and out of the directory again, an existing one is opened for writing and left whole.
// A target that is not a regular file (a device, a FIFO whose reader may come later) is
// left to OpenNew. Without `terminal_ok`, "-" on a terminal fails with error 5.
void CheckCreatable(std::string_view name, bool terminal_ok = true,
                    SourcePlace where = SourcePlace::Current());
// Size in records; saturates at the largest 32-bit value.
int32_t FileLength(DosFile& file, SourcePlace where = SourcePlace::Current());
// Size in bytes, however large: for a line that tells the true size.
uint64_t FileBytes(DosFile& file, SourcePlace where = SourcePlace::Current());
// Reads up to `count` records into `buffer`; fewer is no error. Asking for more than
// `buffer` holds is a range check error (201), never a write past it.
void ReadBlock(DosFile& file, std::span<uint8_t> buffer, uint16_t count, uint16_t& count_read,
               SourcePlace where = SourcePlace::Current());
// Fewer records written than asked is error 101.
void WriteBlock(DosFile& file, std::span<const uint8_t> buffer, uint16_t count,
                SourcePlace where = SourcePlace::Current());
// A file that is not open gives error 103.
void CloseFile(DosFile& file, SourcePlace where = SourcePlace::Current());

// What an image's name leads to; "-" is standard input.
enum class SourceKind {
  kMissing,  // nothing there, or standard input closed
  kRegular,  // a file
  kStream,   // a pipe or FIFO (also /dev/fd/N of one), or standard input not a terminal
  kDirectory,
  kTerminal,
  kDevice,  // any other device, /dev/null among them
  kSocket,
};
SourceKind KindOfSource(std::string_view name);

enum class StreamEnd { kComplete, kTooLarge, kBreak };
// Reads a stream source to its end into `out`, waiting as long as its writer takes (a
// FIFO's writer may not even have started); a pending break ends the wait. Once more than
// `limit` bytes have come, it stops and says kTooLarge. I/O errors stop the tool as
// everywhere.
StreamEnd ReadStream(std::string_view name, size_t limit, std::vector<uint8_t>& out,
                     SourcePlace where = SourcePlace::Current());

// Returns the recorded I/O result and clears it; `reason`, when given, receives the line
// that explains it (empty for 0).
uint16_t TakeIoStatus(std::string* reason = nullptr);
// With checking off, a failure is recorded (a later one replaces it) instead of ending
// the tool through the run-time error stop.
void SetIoChecking(bool on);

namespace files {
// A save's safety net for what it replaces. Called between OpenNew and CloseFile: what the
// target holds now stays aside under a hidden name beside it (the same file, linked, when
// the save goes by rename; a copy with its owner and mode when it is overwritten in
// place). Nothing is held for a new file or one that is not a regular file. Any end
// other than KeepPrevious removes what is held, as a save that never happened would.
void HoldPrevious(const DosFile& file);
struct Kept {
  std::string path;   // where the previous contents are now; empty when none were held
  std::string error;  // why they could not be held or put where the keeper puts them
};
// What HoldPrevious put aside: the hidden file and the target it belongs to.
struct Held {
  std::string path;
  std::string target;
};
// Where a tool keeps what its saves held (chipget's backup, read/backup.h): it moves
// `held.path` there and says where it is, or why it stayed.
void SetKeeper(Kept (*keeper)(const Held& held));
// What was held goes where the keeper puts it; without a keeper it stays where it is.
// Either way it is no longer removed at the end.
Kept KeepPrevious();
// The target holds something HoldPrevious could not put aside: completing the save
// before the new contents are known good could lose it.
bool PreviousAtRisk();
// Ends a save without completing it: the target stays as it was.
void Discard(DosFile& file);
// What was held goes: the save is good.
void DropPrevious();

// The name a chain of symbolic links finally leads to, whether or not that file exists;
// empty for a loop.
std::string FinalName(const std::string& name);
// Removes the temporary file of a save that did not complete; run on every end.
void AbandonUnfinishedSaves();
// The same from a crash: removes the files and frees nothing.
void AbandonUnfinishedSavesFromSignal();
}  // namespace files
