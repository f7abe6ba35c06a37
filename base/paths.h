// File names as the programs that replace a file need them: the file a name finally leads
// to, its folder, and the hidden name beside it that a whole new copy is written under.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// `name` with every symbolic link followed to the file it finally names, one that may not
// exist yet, so that a copy written beside it lands beside the real file. Empty for a loop
// of links (or more hops than the kernel follows).
std::string FollowLinks(const std::string& name);
// `name` for chip `chip` of a batch: chip 1 keeps it, chip 2 gets "-2" before the
// extension ("dump.bin", "dump-2.bin"; "dump", "dump-2"; "dir.d/dump", "dir.d/dump-2").
std::string NumberedName(std::string_view name, uint32_t chip);
// The folder part of `path`: "." for a bare name, "/" for one in the root.
std::string FolderOf(const std::string& path);
// The name after the last '/'.
std::string BaseOf(const std::string& path);
// "FOLDER/.NAME.XXXXXX" for mkstemp beside `path`, NAME shortened where the whole would
// pass the folder's name limit.
std::string HiddenNameBeside(const std::string& path);

}  // namespace base
