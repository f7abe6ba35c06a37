// chipget's backup.
#include "read/backup.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "pc/end/language.h"

namespace {

// Numbered backups tried after FILE~ before the held file is left where it is.
constexpr int kBackupNumbers = 999;

// Renames `from` to `to` unless `to` exists (EEXIST then); a file system without the
// kernel's no-replace rename gets a link and an unlink, which no more replace.
int PutWithoutReplacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  unlink(from.c_str());
  return 0;
}

}  // namespace

files::Kept KeepAsBackup(const files::Held& held) {
  files::Kept kept;
  int err = 0;
  // FILE~ may be the user's own, or an earlier run's backup of contents that exist
  // nowhere else: nothing there is ever replaced, the next free FILE~N is taken instead.
  for (int n = 0; n <= kBackupNumbers; ++n) {
    std::string backup = held.target + "~" + (n == 0 ? std::string() : std::to_string(n));
    err = PutWithoutReplacing(held.path, backup);
    if (err == 0) {
      kept.path = backup;
      return kept;
    }
    if (err != EEXIST) {
      kept.error = Fill(TrEn("not put at %s (%s)"), {backup, std::strerror(err)});
      break;
    }
  }
  kept.path = held.path;
  if (err == EEXIST) {
    kept.error = Fill(TrEn("not put at %s~ (that name and %s~1 to ~%s are taken)"),
                      {held.target, held.target, std::to_string(kBackupNumbers)});
  }
  return kept;
}
