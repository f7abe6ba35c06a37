// Chip file persistence and locking.
#include "sim/chip_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pc/end/language.h"
#include "pc/end/message.h"

namespace {

// Opens a chip's file, creating it when missing, locks it and keeps a copy of its bytes in memory
// while the ChipFile lives. Open works in a fixed order: open or create, refuse what is not a
// regular file, lock, check the size, read. The size check and the read come after the lock, so
// another tool that honours the lock cannot change the bytes in between. Set writes a changed byte
// to the file before the memory copy, and the destructor's close gives up the lock.
constexpr uint8_t kErased = 0xFF;

// pwrite may take only part of the data, so each turn advances by what was taken; an interrupted
// call is repeated. A return of 0 counts as failure, since retrying it could loop forever.
bool WriteAllAt(int fd, const uint8_t* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = pwrite(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// A new chip appears whole or not at all: the erased bytes go into a temporary file beside
// it, which is then linked into place. Two tools that both find no chip file both try; the
// one whose link fails opens the other's, complete by construction, and meets its lock.
int g_create_pause_ms = 0;

std::string ChipFileError(const std::string& path, int err) {
  return Fill(TrEn("chip file %s: %s"), {path, std::strerror(err)});
}

// Returns 0, or the errno that kept the chip from being made.
int CreateErased(const std::string& path, uint32_t size) {
  size_t slash = path.find_last_of('/');
  // The temporary file shares the chip file's folder because link cannot cross file systems.
  // `chip.bin` gives `.`, `/chip.bin` gives `/` and `a/chip.bin` gives `a`.
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string temp = dir + "/.lptburn-chip-XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  // The umask can only be read by setting it, so it is put back at once. mkostemp makes the file
  // with mode 0600; with a umask of 022 the fchmod turns that into 0644.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  std::vector<uint8_t> erased(size, kErased);
  int err = WriteAllAt(fd, erased.data(), erased.size(), 0) ? 0 : (errno != 0 ? errno : EIO);
  if (err == 0 && fsync(fd) != 0) err = errno;
  close(fd);
  if (g_create_pause_ms > 0) usleep(1000 * static_cast<useconds_t>(g_create_pause_ms));
  // link never replaces an existing name, where rename would overwrite the other tool's file.
  // EEXIST is therefore no error, and Open goes on with the file that stands there.
  if (err == 0 && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) err = errno;
  unlink(temp.c_str());
  return err;
}

}  // namespace

void SetChipCreatePauseMs(int ms) { g_create_pause_ms = ms; }

std::unique_ptr<ChipFile> ChipFile::Open(const std::string& path, uint32_t size, Failure& failure,
                                         std::string& error) {
  failure = Failure::kBadFile;
  // O_NONBLOCK keeps the open from waiting on a special file, which is refused below; the flag is
  // cleared once the file is known to be regular.
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT) {
    int err = CreateErased(path, size);
    if (err != 0) {
      error = ChipFileError(path, err);
      return nullptr;
    }
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  }
  if (fd < 0) {
    error = ChipFileError(path, errno);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = Fill(TrEn("chip file %s: not a regular file"), {path});
    close(fd);
    return nullptr;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    failure = errno == EWOULDBLOCK ? Failure::kBusy : Failure::kBadFile;
    error = Fill(failure == Failure::kBusy ? TrEn("chip file %s: in use by another tool")
                                           : TrEn("chip file %s: cannot be locked"),
                 {path});
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::vector<uint8_t> bytes(size, kErased);
  {
    if (fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(size)) {
      auto held = static_cast<uint64_t>(st.st_size);
      error = Fill(TrEnN("chip file %s holds %s byte; the chip in the socket holds %s",
                         "chip file %s holds %s bytes; the chip in the socket holds %s", held),
                   {path, std::to_string(held), std::to_string(size)});
      close(fd);
      return nullptr;
    }
    size_t got = 0;
    while (got < size) {
      ssize_t n = pread(fd, bytes.data() + got, size - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      // A file that ends early is an error, or the rest of `bytes` would stay 0xFF and pass for
      // erased cells.
      if (n <= 0) {
        error = Fill(TrEn("chip file %s: cannot be read"), {path});
        close(fd);
        return nullptr;
      }
      got += static_cast<size_t>(n);
    }
  }
  failure = Failure::kNone;
  return std::unique_ptr<ChipFile>(new ChipFile(fd, path, std::move(bytes)));
}

ChipFile::~ChipFile() { close(fd_); }

bool ChipFile::StillHeld(std::string& why) const {
  struct stat held, named;
  if (fstat(fd_, &held) != 0) {
    why = ChipFileError(path_, errno);
    return false;
  }
  // Device and inode together identify a file, so a new file under the old name is noticed
  // although fd_ still works on the old one.
  if (stat(path_.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
      named.st_ino != held.st_ino) {
    why = Fill(TrEn("chip file %s: another process replaced or removed it during the run; the chip "
                    "it held is lost"),
               {path_});
    return false;
  }
  if (held.st_size != static_cast<off_t>(bytes_.size())) {
    auto cut = static_cast<uint64_t>(held.st_size);
    why = Fill(TrEnN("chip file %s: another process cut it to %s byte during the run; the chip "
                     "holds %s",
                     "chip file %s: another process cut it to %s bytes during the run; the chip "
                     "holds %s",
                     cut),
               {path_, std::to_string(cut), std::to_string(bytes_.size())});
    return false;
  }
  return true;
}

void ChipFile::Set(uint32_t address, uint8_t value) {
  if (bytes_[address] == value) return;
  // A byte the file cannot hold does not take, as a cell that failed to program: the chip
  // then fails its check instead of passing with a file that lacks the byte.
  if (!WriteAllAt(fd_, &value, 1, static_cast<off_t>(address))) {
    if (!write_failed_) {
      write_failed_ = true;
      PlatformMessage(Fill(TrEn("chip file %s: changes can no longer be saved: %s"),
                           {path_, std::strerror(errno)}));
    }
    return;
  }
  bytes_[address] = value;
}
