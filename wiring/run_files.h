// The one guard over the files a run reads and writes: the image, chipget's dumps (every
// name a batch will give them), the --log, the trace and the simulator's chip files. Any two of
// them that are one file (by a path, a symbolic link, a hard link or a /proc/self/fd name) would
// ruin each other, so the run is refused before anything is opened for writing. A file the tools
// come to write is one more row of the list handed to WireUp (`core/frame.cc`, `ToolFiles`), or of
// `SettingFiles`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct RunFile {
  enum class Role : uint8_t {
    kImage,     // chipput's image, read whole before anything is written
    kDump,      // chipget's FILE
    kOption,    // a file an option names: `setting` is the option ("--log")
    kSetting,   // a file a setting names: `setting` is the variable (LPTBURN_TRACE)
    kChipFile,  // a simulated chip's file: `setting` is the place's variable
  };
  Role role = Role::kOption;
  std::string setting;
  // The name as given; unused where `fd` is a standard stream ("-").
  std::string name;
  int fd = -1;
  // A dump numbered for each chip of a batch (dump.bin, dump-2.bin), or a chip file
  // holding %N: each chip has a name of its own.
  enum class Numbering : uint8_t { kNone, kDump, kChipSeries };
  Numbering numbering = Numbering::kNone;
  bool operator==(const RunFile&) const = default;
};

namespace run_files {

// A file by its name; `setting` is the option or variable that names it, if one does.
RunFile Named(RunFile::Role role, std::string name, std::string setting = {},
              RunFile::Numbering numbering = RunFile::Numbering::kNone);
// A standard stream: "-" for the image (0) or the dump (1).
RunFile Stream(RunFile::Role role, int fd);

// How many chips of a batch have their names checked before the first; a batch with no
// count, or a longer one, has each later chip's names checked before its prompt.
inline constexpr uint32_t kChipsCheckedAhead = 1000;

// Where a file yet to be made would be: its name's links followed, its folder resolved;
// empty for a loop of links.
std::string PlaceOf(const std::string& name);
// The name `file` has for chip `chip` (counted from 1).
std::string NameFor(const RunFile& file, uint32_t chip);
// How a line names the file for chip `chip`: "--log=x.json", "the dump dump-2.bin".
std::string Shown(const RunFile& file, uint32_t chip);
// Whether two names (or descriptors) lead to one file: one inode for files that exist,
// one place once links and folders are resolved for files yet to be made. Devices,
// FIFOs and folders are no file a run could ruin, and are never one.
bool SameFile(const RunFile& a, uint32_t chip_a, const RunFile& b, uint32_t chip_b);
// The first two files of `files` that are one file, over chips `first` to `last` of the
// numbered ones (each chip's names against the others' and the unnumbered files): the
// two lines that name them. Nothing when every file is its own.
std::optional<std::pair<std::string, std::string>> FindOneFile(const std::vector<RunFile>& files,
                                                               uint32_t first, uint32_t last);

}  // namespace run_files
