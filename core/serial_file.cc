// The serial number file: lock, read, replace whole.
#include "core/serial_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pc/dos/console.h"
#include "pc/end/ending.h"
#include "pc/end/language.h"
#include "pc/end/message.h"

namespace serial_file {
namespace {

// How long a tool waits between looks at a lock another tool holds: a break is heard in
// between.
constexpr useconds_t kLockLookUs = 10000;
// The longest line a serial file holds: 20 digits and the line end, with room to see more.
constexpr size_t kMostBytes = 32;
constexpr uint64_t kMaxSerial = UINT64_MAX;

std::string Folder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FileError(const std::string& path, const std::string& what) {
  return Fill(TrEn("serial file %s: %s"), {path, what});
}

// "123\n" (or without its line end) as the number; false for anything else.
bool ParseLine(std::string_view text, uint64_t& value) {
  if (text.ends_with("\n")) text.remove_suffix(1);
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    auto digit = static_cast<uint64_t>(c - '0');
    if (v > (kMaxSerial - digit) / 10) return false;
    v = v * 10 + digit;
  }
  value = v;
  return true;
}

bool ReadFd(int fd, const std::string& path, uint64_t& value, std::string& error) {
  char text[kMostBytes];
  size_t got = 0;
  while (got < sizeof text) {
    ssize_t n = pread(fd, text + got, sizeof text - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = FileError(path, std::strerror(errno));
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (!ParseLine(std::string_view(text, got), value)) {
    error = Fill(TrEn("serial file %s: does not hold one line with a number; it must hold the "
                      "next serial, such as 1001"),
                 {path});
    return false;
  }
  return true;
}

// A new file beside `path` holding `value`'s line, synced: its name, or empty with the errno.
std::string WriteBeside(const std::string& path, uint64_t value, int& err) {
  std::string temp = Folder(path) + "/.lptburn-serial-XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return {};
  }
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  std::string line = std::to_string(value) + "\n";
  err = 0;
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    err = errno != 0 ? errno : EIO;
  }
  if (err == 0 && fsync(fd) != 0) err = errno;
  close(fd);
  if (err != 0) {
    unlink(temp.c_str());
    return {};
  }
  return temp;
}

// The folder's entry made lasting too, so the renamed file is the one found after a crash.
void SyncFolder(const std::string& path) {
  int dir = open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  fsync(dir);
  close(dir);
}

// FILE opened and locked, and still the file its name leads to (another tool may have
// renamed its new number over it while this one waited): the descriptor, or -1.
int OpenLocked(const std::string& path, std::string& error) {
  while (true) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      error = FileError(path, std::strerror(errno));
      return -1;
    }
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        error = FileError(path, std::strerror(errno));
        close(fd);
        return -1;
      }
      // The voltage is off while a serial is taken: a break ends the run from here.
      ActOnPendingBreak();
      usleep(kLockLookUs);
    }
    struct stat held {
    }, named{};
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      return fd;
    }
    close(fd);
  }
}

}  // namespace

bool CreateIfMissing(const std::string& path, uint64_t start, std::string& error) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return true;
  int err = 0;
  std::string temp = WriteBeside(path, start, err);
  // Linked, not renamed: a file another tool made meanwhile is kept.
  if (!temp.empty() && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) err = errno;
  if (!temp.empty()) unlink(temp.c_str());
  if (err != 0) {
    error = FileError(path, std::strerror(err));
    return false;
  }
  SyncFolder(path);
  return true;
}

bool Read(const std::string& path, uint64_t& value, std::string& error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = errno == ENOENT ? Fill(TrEn("serial file %s: not found; give --serial-start=N to "
                                        "make it, N the first serial"),
                                   {path})
                            : FileError(path, std::strerror(errno));
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) error = FileError(path, TrEn("not a regular file"));
  ok = ok && ReadFd(fd, path, value, error);
  close(fd);
  return ok;
}

Take TakeNext(const std::string& path, uint64_t step, const std::function<bool(uint64_t)>& use,
              uint64_t& serial, std::string& error) {
  int fd = OpenLocked(path, error);
  if (fd < 0) return Take::kFailed;
  Take result = Take::kFailed;
  uint64_t value = 0;
  if (!ReadFd(fd, path, value, error)) {
    // kFailed, the reason said.
  } else if (value > kMaxSerial - step) {
    error = Fill(TrEn("serial file %s: %s is the last serial 64 bits hold"),
                 {path, std::to_string(value)});
  } else if (!use(value)) {
    result = Take::kRefused;
  } else {
    int err = 0;
    std::string temp = WriteBeside(path, value + step, err);
    if (!temp.empty() && rename(temp.c_str(), path.c_str()) != 0) {
      err = errno;
      unlink(temp.c_str());
    }
    if (err != 0) {
      error = Fill(TrEn("serial file %s: the next serial could not be written (%s); serial %s "
                        "was taken and is not burned"),
                   {path, std::strerror(err), std::to_string(value)});
    } else {
      SyncFolder(path);
      serial = value;
      result = Take::kTaken;
    }
  }
  // The lock goes with the descriptor, after the new number is in place.
  close(fd);
  return result;
}

}  // namespace serial_file
