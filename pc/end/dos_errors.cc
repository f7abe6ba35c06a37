// errno to DOS error number mapping.
#include "pc/end/dos_errors.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace dos {
namespace {

// True when the directory part of `path` exists and is a directory; a bare name lives
// in the current directory, which always exists for this purpose.
bool ParentDirectoryExists(const char* path) {
  std::string p(path);
  auto slash = p.find_last_of('/');
  if (slash == std::string::npos) return true;
  std::string dir = slash == 0 ? "/" : p.substr(0, slash);
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

uint16_t FromErrno(int err, const char* path) {
  switch (err) {
    case ENOENT:
      if (path != nullptr && !ParentDirectoryExists(path)) return kPathNotFound;
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return kAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case EBADF:
      return kFileNotOpen;
    case EROFS:
      return kWriteProtected;
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV:
      return kDriveNotReady;
    default:
      return kGeneralFailure;
  }
}

}  // namespace dos
