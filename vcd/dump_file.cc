// The dump's file: checked first, written beside OUT, renamed into place.
#include "vcd/dump_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/exit_codes.h"
#include "base/paths.h"
#include "base/write_all.h"

namespace {

// The hidden file of the dump under way, for a break to remove it: a static buffer, since
// the handler may only make async-signal-safe calls.
char g_temp[PATH_MAX] = {};

void RemoveTempAndDie(int signal) {
  if (g_temp[0] != '\0') unlink(g_temp);
  std::signal(signal, SIG_DFL);
  raise(signal);
}

constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void NoteTemp(const std::string& path) {
  if (path.size() >= sizeof g_temp) return;
  std::memcpy(g_temp, path.c_str(), path.size() + 1);
  for (int s : kBreakSignals) std::signal(s, RemoveTempAndDie);
}

void ForgetTemp() {
  for (int s : kBreakSignals) std::signal(s, SIG_DFL);
  g_temp[0] = '\0';
}

using exit_code::kCannotCreate;
using exit_code::kIoError;
using exit_code::kUsage;

// The file's first bytes after blanks, up to 64; kUnreadable when it cannot be read.
constexpr const char* kUnreadable = "\x01";
std::string Head(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return kUnreadable;
  char head[64];
  ssize_t n = read(fd, head, sizeof head);
  close(fd);
  if (n < 0) return kUnreadable;
  std::string text(head, static_cast<size_t>(n));
  size_t at = text.find_first_not_of(" \t\r\n");
  return at == std::string::npos ? std::string() : text.substr(at);
}

bool StartsLikeADump(const std::string& head) {
  for (const char* keyword : {"$date", "$version", "$comment", "$timescale", "$scope", "$var"}) {
    if (head.compare(0, std::strlen(keyword), keyword) == 0) return true;
  }
  return false;
}

// An empty file (mktemp's) is no one's data either; one that cannot be read is left to
// the question whether it may be written.
bool EmptyOrADump(const std::string& path) {
  std::string head = Head(path);
  return head.empty() || head == kUnreadable || StartsLikeADump(head);
}

}  // namespace

bool LooksLikeADump(const std::string& path) { return StartsLikeADump(Head(path)); }

FdWriteBuf::int_type FdWriteBuf::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int FdWriteBuf::sync() { return Drain() ? 0 : -1; }

bool FdWriteBuf::Drain() {
  if (error_ == 0) {
    error_ = base::WriteAll(fd_, {pbase(), static_cast<size_t>(pptr() - pbase())});
  }
  setp(buf_, buf_ + sizeof buf_);
  return error_ == 0;
}

DumpRefusal DumpFile::Check(const std::string& name) {
  name_ = name;
  path_ = base::FollowLinks(name);
  if (path_.empty()) return {kCannotCreate, name + ": " + std::strerror(ELOOP) + "; name a file"};
  exists_ = stat(path_.c_str(), &st_) == 0;
  if (!exists_) return {};
  if (S_ISDIR(st_.st_mode)) {
    return {kUsage, name + ": is a directory; name the dump's file in it"};
  }
  if (!S_ISREG(st_.st_mode)) return {};
  if (!EmptyOrADump(path_)) {
    return {kUsage, name +
                        ": exists and is not a value change dump; name another file for the "
                        "dump, or remove this one first"};
  }
  // Replaced, not written: the file's own permission still decides, as it did.
  if ((st_.st_mode & 0222) == 0 || access(path_.c_str(), W_OK) != 0) {
    return {kCannotCreate, name + ": is read-only and cannot be replaced; name another file"};
  }
  return {};
}

DumpRefusal DumpFile::Open() {
  // Other names of the file, or a device or FIFO, keep what is written to the file itself.
  bool in_place = exists_ && (!S_ISREG(st_.st_mode) || st_.st_nlink > 1);
  if (!in_place) {
    temp_ = base::HiddenNameBeside(path_);
    fd_ = mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      int err = errno;
      temp_.clear();
      // A folder that takes no new file: the file itself, as before, where it may be written.
      if (!exists_ || (err != EACCES && err != EPERM)) {
        return Failed(kCannotCreate, err, "cannot be created or replaced",
                      "name a file in a folder you may write to");
      }
      in_place = true;
    } else {
      NoteTemp(temp_);
    }
  }
  if (in_place) {
    int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (S_ISREG(st_.st_mode) ? O_TRUNC : 0);
    fd_ = open(path_.c_str(), flags);
    if (fd_ < 0) return Failed(kCannotCreate, errno, "cannot be written", "name another file");
  }
  in_place_ = in_place;
  buf_ = std::make_unique<FdWriteBuf>(fd_);
  stream_ = std::make_unique<std::ostream>(buf_.get());
  return {};
}

std::ostream& DumpFile::Stream() { return *stream_; }

DumpRefusal DumpFile::Commit() {
  stream_->flush();
  int err = static_cast<FdWriteBuf*>(buf_.get())->Error();
  if (temp_.empty()) {
    if (close(fd_) != 0 && err == 0 && errno != EINTR) err = errno;
    fd_ = -1;
    return err == 0 ? DumpRefusal{} : Failed(kIoError, err, "the dump could not be written", "");
  }
  if (err == 0) {
    // The file keeps its mode; a new one gets what the umask leaves of rw for all.
    mode_t mask = umask(0);
    umask(mask);
    mode_t mode = exists_ ? st_.st_mode & 07777 : 0666 & ~mask;
    if (exists_ && (st_.st_uid != geteuid() || st_.st_gid != getegid())) {
      (void)!fchown(fd_, st_.st_uid, st_.st_gid);
    }
    if (fchmod(fd_, mode) != 0) err = errno;
  }
  if (err == 0 && fsync(fd_) != 0) err = errno;
  if (close(fd_) != 0 && err == 0 && errno != EINTR) err = errno;
  fd_ = -1;
  if (err != 0) return Failed(kIoError, err, "the dump could not be written", "");
  if (rename(temp_.c_str(), path_.c_str()) != 0) {
    return Failed(kCannotCreate, errno, "cannot be replaced", "name another file");
  }
  temp_.clear();
  ForgetTemp();
  int folder = open(base::FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return {};
}

void DumpFile::Abandon() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
  ForgetTemp();
}

DumpFile::~DumpFile() { Abandon(); }

DumpRefusal DumpFile::Failed(int code, int error, const char* what, const char* to_do) {
  bool partial = in_place_ && S_ISREG(st_.st_mode);
  Abandon();
  std::string text = name_ + ": " + what + " (" + std::strerror(error) + ")";
  if (code == kIoError) {
    if (!exists_) {
      text += "; nothing was made";
    } else if (S_ISREG(st_.st_mode)) {
      text += partial ? "; it holds part of the dump" : "; it was left as it was";
    }
    text += "; free some room or name another place, and run again";
  } else {
    text += std::string("; ") + to_do;
  }
  return {code, text};
}
