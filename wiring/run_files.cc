// The files of a run, checked against each other.
#include "wiring/run_files.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <utility>

#include "base/paths.h"
#include "base/shell_word.h"
#include "pc/end/language.h"
#include "sim/sim_descriptor.h"

namespace run_files {
namespace {

// What makes a file the one it is: "i DEV INO" for a regular file that exists, "p PLACE"
// for one yet to be made (its folder resolved, its name's links followed), empty for
// what no run could ruin (a device, a FIFO, a folder) or cannot be looked at.
std::string IdentityOf(const RunFile& file, uint32_t chip) {
  struct stat st {};
  std::string name = NameFor(file, chip);
  int looked = file.fd >= 0 ? fstat(file.fd, &st) : stat(name.c_str(), &st);
  if (looked == 0) {
    if (!S_ISREG(st.st_mode)) return {};
    return "i " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino);
  }
  if (file.fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) return {};
  std::string place = PlaceOf(name);
  return place.empty() ? std::string() : "p " + place;
}

}  // namespace

RunFile Named(RunFile::Role role, std::string name, std::string setting,
              RunFile::Numbering numbering) {
  RunFile file;
  file.role = role;
  file.name = std::move(name);
  file.setting = std::move(setting);
  file.numbering = numbering;
  return file;
}

RunFile Stream(RunFile::Role role, int fd) {
  RunFile file;
  file.role = role;
  file.fd = fd;
  return file;
}

std::string PlaceOf(const std::string& name) {
  std::string final_name = base::FollowLinks(name);
  if (final_name.empty()) return {};
  char folder[PATH_MAX];
  if (realpath(base::FolderOf(final_name).c_str(), folder) == nullptr) return final_name;
  return std::string(folder) + "/" + base::BaseOf(final_name);
}

std::string NameFor(const RunFile& file, uint32_t chip) {
  switch (file.numbering) {
    case RunFile::Numbering::kDump:
      return base::NumberedName(file.name, chip);
    case RunFile::Numbering::kChipSeries: {
      SimDescriptor pattern;
      pattern.file_pattern = file.name;
      return ChipFileOf(pattern, chip);
    }
    case RunFile::Numbering::kNone:
      break;
  }
  return file.name;
}

std::string Shown(const RunFile& file, uint32_t chip) {
  std::string name = base::ShownWord(NameFor(file, chip));
  switch (file.role) {
    case RunFile::Role::kImage:
      return file.fd >= 0 ? TrEn("the image on standard input")
                          : Fill(TrEn("the image %s"), {name});
    case RunFile::Role::kDump:
      return file.fd >= 0 ? TrEn("the dump on standard output") : Fill(TrEn("the dump %s"), {name});
    case RunFile::Role::kOption:
    case RunFile::Role::kSetting:
      return file.setting + "=" + name;
    case RunFile::Role::kChipFile:
      return Fill(TrEn("the chip file %s of %s"), {name, file.setting});
  }
  return name;
}

bool SameFile(const RunFile& a, uint32_t chip_a, const RunFile& b, uint32_t chip_b) {
  std::string one = IdentityOf(a, chip_a);
  return !one.empty() && one == IdentityOf(b, chip_b);
}

std::optional<std::pair<std::string, std::string>> FindOneFile(const std::vector<RunFile>& files,
                                                               uint32_t first, uint32_t last) {
  // Each identity met so far, with the file and chip that had it first.
  std::map<std::string, std::pair<size_t, uint32_t>> seen;
  for (size_t i = 0; i < files.size(); ++i) {
    const RunFile& file = files[i];
    bool numbered = file.numbering != RunFile::Numbering::kNone;
    uint32_t from = numbered ? first : 1;
    uint32_t to = numbered ? last : 1;
    for (uint32_t chip = from; chip <= to && chip != 0; ++chip) {
      std::string identity = IdentityOf(file, chip);
      if (identity.empty()) continue;
      auto [at, fresh] = seen.try_emplace(identity, i, chip);
      if (fresh) continue;
      const auto [j, chip_j] = at->second;
      // A numbered file's own names lead to one file only through a hard link between two
      // of them, which the replacing save of each chip leaves alone.
      if (j == i) continue;
      return std::make_pair(Shown(files[j], chip_j), Shown(file, chip));
    }
  }
  return std::nullopt;
}

}  // namespace run_files
