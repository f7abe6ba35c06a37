// File services. Errors go through one place that either stops the tool or records the
// DOS number, like a Pascal run time with I/O checking on or off.
#include "pc/dos/files.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/exit_codes.h"
#include "base/paths.h"
#include "base/shell_word.h"
#include "pc/dos/console.h"
#include "pc/end/dos_errors.h"
#include "pc/end/ending.h"
#include "pc/end/language.h"
#include "pc/end/message.h"
#include "pc/end/stall.h"

namespace {

uint16_t g_io_status = 0;
std::string g_io_reason;
bool g_checking = true;
std::vector<std::string> g_unfinished;
// HoldPrevious: the hidden copy or link, the target it belongs to, and why nothing could
// be held.
std::string g_held;
std::string g_held_target;
std::string g_hold_error;
// The save of the held file's target completed: the held file is then all that is left
// of what the target held, and no end may remove it.
bool g_held_committed = false;
files::Kept (*g_keeper)(const files::Held&) = nullptr;

// What to do about a failed file call, by its number and the system's reason: a msgid.
const char* Advice(uint16_t number, int err) {
  switch (number) {
    case dos::kFileNotFound:
      return MsgidEn("check the name");
    case dos::kPathNotFound:
      if (err == ENOTDIR) return MsgidEn("a part of the path is not a folder; check the path");
      if (err == ENAMETOOLONG) return MsgidEn("use a shorter name");
      if (err == ELOOP) return MsgidEn("the symbolic links on the path go round; check them");
      return MsgidEn("a folder on the path does not exist; create it or name another");
    case dos::kTooManyOpenFiles:
      return MsgidEn("close some files, or raise the limit (ulimit -n)");
    case dos::kAccessDenied:
      if (err == EISDIR) return MsgidEn("name a file, not a folder");
      if (err == ETXTBSY) return MsgidEn("the file is a running program; name another");
      return MsgidEn("check the permissions of the file and its folder (ls -ld)");
    case dos::kDiskFull:
      if (err == EFBIG)
        return MsgidEn("the file may not grow that large (ulimit -f); raise the limit");
      if (err == EDQUOT)
        return MsgidEn("your disk quota is used up; free some space or save elsewhere");
      return MsgidEn("free some space, or save elsewhere");
    case dos::kFileNotOpen:
      return MsgidEn("the tool lost hold of the file; please report this");
    case dos::kWriteProtected:
      return MsgidEn("the file system is read-only; save elsewhere");
    case dos::kDriveNotReady:
      if (err == ENXIO)
        return MsgidEn("nothing reads it (a FIFO without a reader), or its device is gone");
      return MsgidEn("the device or its medium is not there; connect it or save elsewhere");
    default:
      return MsgidEn("the disk or its connection may have failed; see the system log (dmesg)");
  }
}

// Stops the tool (or, with checking off, records the number) and says why after the
// report: the file as it was named, what failed, the system's reason, what to do (`failed`
// and `advice` are msgids).
void Fail(uint16_t number, const SourcePlace& where, std::string_view name, const char* failed,
          int err, const char* advice = nullptr) {
  std::string what = Tr(advice != nullptr ? advice : Advice(number, err));
  std::string reason = err != 0
                           ? Fill(TrEn("%s: %s (%s); %s"),
                                  {base::ShownWord(name), Tr(failed), std::strerror(err), what})
                           : Fill(TrEn("%s: %s; %s"), {base::ShownWord(name), Tr(failed), what});
  if (g_checking) {
    ExplainErrorStop(reason);
    ErrorStop(number, where);
  }
  g_io_status = number;
  g_io_reason = reason;
}

// The number from errno, told apart by `path` (2 against 3) as DOS does.
void FailErrno(int err, const std::string& path, const SourcePlace& where, std::string_view name,
               const char* failed) {
  Fail(dos::FromErrno(err, path.c_str()), where, name, failed, err);
}

constexpr const char* kNoOpen = MsgidEn("cannot be opened");
constexpr const char* kNotOpen = MsgidEn("is not open");
constexpr const char* kNoCreate = MsgidEn("cannot be created or replaced");
constexpr const char* kNoRead = MsgidEn("cannot be read");
constexpr const char* kNoWrite = MsgidEn("cannot be written");
constexpr const char* kNoSave = MsgidEn("cannot be saved");
constexpr const char* kNothingTaken = MsgidEn(
    "it stopped taking bytes (its reader stopped reading); read the chip again with a "
    "reader that keeps up");

// A reader that closed its end (chipget -f ihex - | head -c 100) is no fault of the disk
// and no run-time error of the program: the output ends there, and the line says so.
[[noreturn]] void EndForClosedReader(const DosFile& file) {
  bool standard = file.name == "-" || file.name == "/dev/stdout";
  WriteLine();
  PlatformMessage(
      standard ? TrEn("standard output was closed by its reader; the dump there is cut short")
               : Fill(TrEn("%s: the pipe was closed by its reader; the dump there is cut short"),
                      {file.name}));
  EndProcess(exit_code::kIoError);
}

void ForgetUnfinished(const std::string& path) {
  for (auto it = g_unfinished.begin(); it != g_unfinished.end(); ++it) {
    if (*it == path) {
      g_unfinished.erase(it);
      return;
    }
  }
}

// Opens `target` to be overwritten in place at close.
void OpenInPlace(DosFile& file, const std::string& target, const SourcePlace& where) {
  int fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return FailErrno(errno, target, where, file.name, kNoCreate);
  file.fd = fd;
  file.in_place = true;
  file.in_place_data.clear();
  file.target_path = target;
}

// Reserve, overwrite, cut to length, sync: a failed reservation leaves the old contents,
// and only a failure after it can leave the file partial, which the user is told.
int FinishInPlace(DosFile& file, int fd) {
  const std::string& data = file.in_place_data;
  off_t size = static_cast<off_t>(data.size());
  if (size > 0 && fallocate(fd, 0, 0, size) != 0 && errno != EOPNOTSUPP) return errno;
  size_t done = 0;
  int err = 0;
  while (done < data.size()) {
    ssize_t n = pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (err == 0 && ftruncate(fd, size) != 0) err = errno;
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (err != 0) {
    PlatformMessage(Fill(TrEn("%s: written in place and left incomplete (%s); read the chip again"),
                         {file.target_path, std::strerror(err)}));
  }
  return err;
}

}  // namespace

void OpenExisting(DosFile& file, std::string_view name, uint16_t record_size, SourcePlace where) {
  std::string path(name);
  file.fd = -1;
  file.record_size = record_size;
  file.name = path;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return FailErrno(errno, path, where, name, kNoOpen);
  if (S_ISDIR(st.st_mode)) return Fail(dos::kAccessDenied, where, name, kNoOpen, EISDIR);
  if (!S_ISREG(st.st_mode)) {
    return Fail(dos::kAccessDenied, where, name,
                MsgidEn("is not a regular file (a device or FIFO)"), 0);
  }
  // O_NONBLOCK keeps a file swapped for a FIFO between stat and open from blocking us;
  // fstat then confirms what was really opened.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return FailErrno(errno, path, where, name, kNoOpen);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Fail(dos::kAccessDenied, where, name,
                MsgidEn("is not a regular file (a device or FIFO)"), 0);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file.fd = fd;
}

// The temporary file that will replace `target` (or become it, when `existing` is null),
// with the old file's owner, group and mode or the umask's.
void CreateBeside(DosFile& file, const std::string& target, const struct stat* existing,
                  mode_t mode, SourcePlace where) {
  const std::string& name = file.name;
  // The temporary name is shortened to fit; the rename onto a name the folder cannot
  // take would fail only once everything is written.
  long name_max = pathconf(base::FolderOf(target).c_str(), _PC_NAME_MAX);
  if ((name_max > 0 && base::BaseOf(target).size() > static_cast<size_t>(name_max)) ||
      target.size() >= PATH_MAX) {
    return Fail(dos::kPathNotFound, where, name, kNoCreate, ENAMETOOLONG);
  }
  std::string temp = base::HiddenNameBeside(target);
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // A directory that takes no new file: overwrite the file, as a plain write would.
    if (existing != nullptr && (err == EACCES || err == EPERM)) {
      return OpenInPlace(file, target, where);
    }
    return FailErrno(err == EEXIST ? EACCES : err, temp, where, name, kNoCreate);
  }
  if (existing != nullptr) {
    // Owner and group first: a change of owner clears set-id bits the mode then restores.
    // Only root can give the file to another user; for anyone else it is theirs already.
    if (fchown(fd, existing->st_uid, existing->st_gid) != 0 && geteuid() == 0) {
      int err = errno;
      close(fd);
      unlink(temp.c_str());
      return FailErrno(err, target, where, name, kNoCreate);
    }
    fchmod(fd, mode);
  } else {
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, mode & ~mask);
  }
  g_unfinished.push_back(temp);
  file.fd = fd;
  file.temp_path = temp;
  file.target_path = target;
}

namespace {

// The descriptor a name stands for: "-" is standard output, and /dev/stdout, /dev/stderr,
// /dev/fd/N and /proc/self/fd/N (a shell's >(...) among them) are the tool's own open
// descriptors; -1 for any other name or a descriptor that is not open.
int DescriptorOfName(std::string_view name) {
  if (name == "-" || name == "/dev/stdout") return 1;
  if (name == "/dev/stderr") return 2;
  for (std::string_view dir : {"/dev/fd/", "/proc/self/fd/"}) {
    if (!name.starts_with(dir) || name.size() == dir.size()) continue;
    std::string_view digits = name.substr(dir.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return -1;
    }
    int fd = std::stoi(std::string(digits));
    return fcntl(fd, F_GETFD) >= 0 ? fd : -1;
  }
  return -1;
}

// What a stream or device takes is written to it as it comes: it can be neither renamed
// over nor kept aside.
bool OpenStraightThrough(DosFile& file, std::string_view name, const SourcePlace& where) {
  if (int own = DescriptorOfName(name); own >= 0) {
    int fd = fcntl(own, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) FailErrno(errno, file.name, where, name, kNoCreate);
    file.fd = fd;
    return true;
  }
  // The kernel follows the links: /proc's links to pipes lead nowhere a path can.
  struct stat st;
  std::string path(name);
  if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return false;
  int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    FailErrno(errno, path, where, name, kNoCreate);
    return true;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file.fd = fd;
  return true;
}

}  // namespace

void OpenNew(DosFile& file, std::string_view name, uint16_t record_size, SourcePlace where) {
  file.fd = -1;
  file.record_size = record_size;
  file.temp_path.clear();
  file.target_path.clear();
  file.in_place = false;
  file.name = std::string(name);
  if (name.empty()) return Fail(dos::kFileNotFound, where, name, kNoCreate, ENOENT);
  if (OpenStraightThrough(file, name, where)) return;
  std::string target = base::FollowLinks(std::string(name));
  // A loop of links names no file, as a link to a missing directory does not.
  if (target.empty()) return Fail(dos::kPathNotFound, where, name, kNoCreate, ELOOP);

  struct stat st;
  bool exists = stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    return Fail(dos::kAccessDenied, where, name, kNoCreate, EISDIR);
  }
  if (exists && !S_ISREG(st.st_mode)) {
    int fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return FailErrno(errno, target, where, name, kNoCreate);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.fd = fd;
    return;
  }
  mode_t mode = 0666;
  if (exists) {
    // A file without any write bit is read-only in the DOS sense, also for root.
    if ((st.st_mode & 0222) == 0) {
      return Fail(dos::kAccessDenied, where, name, MsgidEn("is read-only and cannot be replaced"),
                  0);
    }
    int probe = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (probe < 0) return FailErrno(errno, target, where, name, kNoCreate);
    close(probe);
    mode = st.st_mode & 07777;
    // Other names of the file would keep the old contents after a rename.
    if (st.st_nlink > 1) return OpenInPlace(file, target, where);
  }
  CreateBeside(file, target, exists ? &st : nullptr, mode, where);
}

void CheckCreatable(std::string_view name, bool terminal_ok, SourcePlace where) {
  if (name == "-" && !terminal_ok && isatty(1)) {
    return Fail(dos::kAccessDenied, where, TrEn("standard output"), MsgidEn("is a terminal"), 0,
                MsgidEn("redirect it to a file (> dump.bin) or a pipe (| xxd), or name the file"));
  }
  if (DescriptorOfName(name) >= 0) return;
  std::string target = base::FollowLinks(std::string(name));
  struct stat st;
  if (!name.empty() && stat(std::string(name).c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
      !S_ISDIR(st.st_mode)) {
    return;
  }
  if (!name.empty() && !target.empty() && stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
      !S_ISDIR(st.st_mode)) {
    return;
  }
  DosFile probe;
  OpenNew(probe, name, 1, where);
  if (probe.fd < 0) return;
  close(probe.fd);
  if (!probe.temp_path.empty()) {
    unlink(probe.temp_path.c_str());
    ForgetUnfinished(probe.temp_path);
  }
}

uint64_t FileBytes(DosFile& file, SourcePlace where) {
  struct stat st;
  if (file.fd < 0) {
    Fail(dos::kFileNotOpen, where, file.name, kNotOpen, 0);
    return 0;
  }
  if (fstat(file.fd, &st) != 0) {
    FailErrno(errno, file.name, where, file.name, kNoRead);
    return 0;
  }
  return static_cast<uint64_t>(st.st_size);
}

int32_t FileLength(DosFile& file, SourcePlace where) {
  uint64_t records = FileBytes(file, where) / file.record_size;
  return records > INT32_MAX ? INT32_MAX : static_cast<int32_t>(records);
}

namespace {

// The bytes `count` records of `file` make; a range check stop when `room` cannot hold them.
size_t BlockBytes(const DosFile& file, uint16_t count, size_t room, const SourcePlace& where) {
  size_t want = static_cast<size_t>(count) * file.record_size;
  if (want > room) {
    ExplainErrorStop(
        Fill(TrEn("%s: %s bytes asked for, more than the buffer holds; please report this"),
             {file.name, std::to_string(want)}));
    ErrorStop(dos::kRangeCheck, where);
  }
  return want;
}

}  // namespace

void ReadBlock(DosFile& file, std::span<uint8_t> buffer, uint16_t count, uint16_t& count_read,
               SourcePlace where) {
  count_read = 0;
  if (file.fd < 0) return Fail(dos::kFileNotOpen, where, file.name, kNotOpen, 0);
  size_t want = BlockBytes(file, count, buffer.size(), where);
  size_t got = 0;
  while (got < want) {
    ssize_t n = read(file.fd, buffer.data() + got, want - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno(errno, file.name, where, file.name, kNoRead);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  count_read = static_cast<uint16_t>(got / file.record_size);
}

void WriteBlock(DosFile& file, std::span<const uint8_t> buffer, uint16_t count, SourcePlace where) {
  if (file.fd < 0) return Fail(dos::kFileNotOpen, where, file.name, kNotOpen, 0);
  size_t want = BlockBytes(file, count, buffer.size(), where);
  if (file.in_place) {
    file.in_place_data.append(reinterpret_cast<const char*>(buffer.data()), want);
    return;
  }
  // A pipe or FIFO whose reader stopped reading holds the tool no longer than
  // stall::WriteAll allows, and a break not at all.
  std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), want);
  int err = stall::WriteAll(file.fd, bytes, file.name == "-" ? TrEn("standard output") : file.name);
  if (err == 0) return;
  // The break ends the run here, as it would at the next console write.
  if (err == EINTR) ActOnPendingBreak();
  if (err == EPIPE) EndForClosedReader(file);
  if (err == ENOSPC) return Fail(dos::kDiskFull, where, file.name, kNoWrite, ENOSPC);
  if (err == ETIMEDOUT) {
    return Fail(dos::FromErrno(err, file.name.c_str()), where, file.name, kNoWrite, 0,
                kNothingTaken);
  }
  FailErrno(err, file.name, where, file.name, kNoWrite);
}

void CloseFile(DosFile& file, SourcePlace where) {
  if (file.fd < 0) return Fail(dos::kFileNotOpen, where, file.name, kNotOpen, 0);
  int fd = file.fd;
  file.fd = -1;
  if (file.in_place) {
    file.in_place = false;
    int err = FinishInPlace(file, fd);
    file.in_place_data.clear();
    if (close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    if (!g_held.empty() && file.target_path == g_held_target) g_held_committed = true;
    if (err != 0) Fail(dos::FromErrno(err), where, file.name, kNoSave, err);
    return;
  }
  if (file.temp_path.empty()) {
    if (close(fd) != 0 && errno != EINTR) {
      FailErrno(errno, file.name, where, file.name, kNoSave);
    }
    return;
  }
  std::string temp = std::move(file.temp_path);
  file.temp_path.clear();
  int err = 0;
  if (fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err == 0 && rename(temp.c_str(), file.target_path.c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(temp.c_str());
    ForgetUnfinished(temp);
    return Fail(dos::FromErrno(err), where, file.name, kNoSave, err);
  }
  ForgetUnfinished(temp);
  if (!g_held.empty() && file.target_path == g_held_target) g_held_committed = true;
  // The rename is durable only once the directory entry is on disk too.
  int dir = open(base::FolderOf(file.target_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

SourceKind KindOfSource(std::string_view name) {
  struct stat st;
  if (name == "-") {
    if (fstat(0, &st) != 0) return SourceKind::kMissing;
    if (isatty(0)) return SourceKind::kTerminal;
    if (S_ISREG(st.st_mode)) return SourceKind::kStream;  // redirected from a file
  } else if (stat(std::string(name).c_str(), &st) != 0) {
    return SourceKind::kMissing;
  }
  if (S_ISREG(st.st_mode)) return SourceKind::kRegular;
  if (S_ISFIFO(st.st_mode)) return SourceKind::kStream;
  if (S_ISDIR(st.st_mode)) return SourceKind::kDirectory;
  if (S_ISSOCK(st.st_mode)) return SourceKind::kSocket;
  return SourceKind::kDevice;
}

StreamEnd ReadStream(std::string_view name, size_t limit, std::vector<uint8_t>& out,
                     SourcePlace where) {
  constexpr int kWaitSliceMs = 50;
  constexpr size_t kPiece = 65536;
  out.clear();
  int fd = 0;
  std::string path(name);
  if (name != "-") {
    // Not blocking in open: a FIFO's writer may come much later, and a break must end
    // that wait too.
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      FailErrno(errno, path, where, name, kNoOpen);
      return StreamEnd::kComplete;
    }
  }
  StreamEnd end = StreamEnd::kComplete;
  std::vector<uint8_t> piece(kPiece);
  for (;;) {
    if (BreakPending()) {
      end = StreamEnd::kBreak;
      break;
    }
    // Read only once poll says so: on a FIFO without a writer yet, read would say end of
    // file at once.
    struct pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, kWaitSliceMs);
    if (ready < 0 && errno != EINTR) {
      int err = errno;
      Fail(dos::FromErrno(err), where, name, kNoRead, err);
      break;
    }
    if (ready <= 0) continue;
    ssize_t n = read(fd, piece.data(), piece.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      int err = errno;
      Fail(dos::FromErrno(err), where, name, kNoRead, err);
      break;
    }
    if (n == 0) break;
    out.insert(out.end(), piece.begin(), piece.begin() + n);
    if (out.size() > limit) {
      end = StreamEnd::kTooLarge;
      break;
    }
  }
  if (fd != 0) close(fd);
  return end;
}

uint16_t TakeIoStatus(std::string* reason) {
  uint16_t s = g_io_status;
  g_io_status = 0;
  if (reason != nullptr) *reason = s != 0 ? g_io_reason : std::string();
  return s;
}

void SetIoChecking(bool on) { g_checking = on; }

namespace {

// A fresh hidden name beside `target` that a link can take: mkstemp reserves it, and the
// link goes in where the empty file was.
int LinkAside(const std::string& target, std::string& hidden) {
  constexpr int kTries = 8;
  for (int i = 0; i < kTries; ++i) {
    hidden = base::HiddenNameBeside(target + "~");
    int fd = mkostemp(hidden.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    close(fd);
    unlink(hidden.c_str());
    if (link(target.c_str(), hidden.c_str()) == 0) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Everything `in` holds, to `out`; 0 or the errno of the read or write that failed.
int CopyContents(int in, int out) {
  std::vector<char> buffer(65536);
  for (;;) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : 0;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return w < 0 ? errno : ENOSPC;
      done += w;
    }
  }
}

// A copy of `target` under a hidden name beside it, with its owner, group and mode.
int CopyAside(const std::string& target, const struct stat& st, std::string& hidden) {
  int in = open(target.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (in < 0) return errno;
  hidden = base::HiddenNameBeside(target + "~");
  int out = mkostemp(hidden.data(), O_CLOEXEC);
  if (out < 0) {
    int err = errno;
    close(in);
    return err;
  }
  int err = CopyContents(in, out);
  if (err == 0 && fchown(out, st.st_uid, st.st_gid) != 0 && geteuid() == 0) err = errno;
  if (err == 0 && fchmod(out, st.st_mode & 07777) != 0) err = errno;
  if (err == 0 && fsync(out) != 0) err = errno;
  close(in);
  if (close(out) != 0 && err == 0) err = errno;
  if (err != 0) unlink(hidden.c_str());
  return err;
}

}  // namespace

namespace files {
void HoldPrevious(const DosFile& file) {
  g_held.clear();
  g_hold_error.clear();
  g_held_committed = false;
  g_held_target = file.target_path;
  struct stat st;
  if (file.target_path.empty() || stat(file.target_path.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode)) {
    return;
  }
  std::string hidden;
  // By rename, the old file lives on under its new link as it was; in place, only a copy
  // keeps it.
  int err =
      file.in_place ? CopyAside(file.target_path, st, hidden) : LinkAside(file.target_path, hidden);
  if (err != 0 && !file.in_place) err = CopyAside(file.target_path, st, hidden);
  if (err != 0) {
    g_hold_error = std::strerror(err);
    return;
  }
  g_held = hidden;
  g_unfinished.push_back(hidden);
}

void SetKeeper(Kept (*keeper)(const Held& held)) { g_keeper = keeper; }

Kept KeepPrevious() {
  Kept kept;
  kept.error = g_hold_error;
  if (g_held.empty()) {
    if (!kept.error.empty()) kept.error = Fill(TrEn("could not be kept (%s)"), {kept.error});
    return kept;
  }
  ForgetUnfinished(g_held);
  kept = g_keeper != nullptr ? g_keeper({g_held, g_held_target}) : Kept{g_held, {}};
  g_held.clear();
  g_held_committed = false;
  return kept;
}

bool PreviousAtRisk() { return !g_hold_error.empty(); }

void Discard(DosFile& file) {
  if (file.fd < 0) return;
  close(file.fd);
  file.fd = -1;
  file.in_place = false;
  file.in_place_data.clear();
  if (!file.temp_path.empty()) {
    unlink(file.temp_path.c_str());
    ForgetUnfinished(file.temp_path);
    file.temp_path.clear();
  }
}

void DropPrevious() {
  if (g_held.empty()) return;
  unlink(g_held.c_str());
  ForgetUnfinished(g_held);
  g_held.clear();
  g_held_committed = false;
}

void AbandonUnfinishedSavesFromSignal() {
  for (const std::string& p : g_unfinished) {
    if (!(g_held_committed && p == g_held)) unlink(p.c_str());
  }
}

void AbandonUnfinishedSaves() {
  // An end after the save and before the read was confirmed (a break, a lost console)
  // keeps what the file held, as a failed read does.
  if (g_held_committed && !g_held.empty()) {
    Kept kept = KeepPrevious();
    PlatformMessage(Fill(TrEn("%s: the new contents were not confirmed; what it held before is in "
                              "%s"),
                         {g_held_target, kept.path}) +
                    (kept.error.empty() ? "" : ", " + kept.error));
  }
  for (const std::string& p : g_unfinished) unlink(p.c_str());
  g_unfinished.clear();
}

std::string FinalName(const std::string& name) { return base::FollowLinks(name); }
}  // namespace files
