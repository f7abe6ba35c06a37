// Chip file persistence and locking.
#include "sim/chip_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/platform/console.h"

namespace {

constexpr uint8_t kErased = 0xFF;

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

}  // namespace

std::unique_ptr<ChipFile> ChipFile::Open(const std::string& path, uint32_t size, Failure& failure,
                                         std::string& error) {
  failure = Failure::kBadFile;
  bool created = false;
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT) {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    created = fd >= 0;
  }
  if (fd < 0) {
    error = "chip file " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "chip file " + path + ": not a regular file";
    close(fd);
    return nullptr;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    failure = errno == EWOULDBLOCK ? Failure::kBusy : Failure::kBadFile;
    error = "chip file " + path +
            (failure == Failure::kBusy ? ": in use by another tool" : ": cannot be locked");
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::vector<uint8_t> bytes(size, kErased);
  if (created) {
    if (!WriteAllAt(fd, bytes.data(), bytes.size(), 0)) {
      error = "chip file " + path + ": " + std::strerror(errno);
      unlink(path.c_str());
      close(fd);
      return nullptr;
    }
  } else {
    if (fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(size)) {
      error = "chip file " + path + " holds " + std::to_string(st.st_size) +
              " bytes; the chip in the socket holds " + std::to_string(size);
      close(fd);
      return nullptr;
    }
    size_t got = 0;
    while (got < size) {
      ssize_t n = pread(fd, bytes.data() + got, size - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = "chip file " + path + ": cannot be read";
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

void ChipFile::Set(uint32_t address, uint8_t value) {
  if (bytes_[address] == value) return;
  bytes_[address] = value;
  if (!WriteAllAt(fd_, &value, 1, static_cast<off_t>(address)) && !write_failed_) {
    write_failed_ = true;
    PlatformMessage("chip file " + path_ +
                    ": changes can no longer be saved: " + std::strerror(errno));
  }
}
