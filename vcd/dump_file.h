// Where lptburn-vcd's dump goes. OUT is replaced only by a whole dump: the dump is written
// beside it under a hidden name and renamed into place, so a refused trace or a failed
// write leaves an existing OUT as it was.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <ostream>
#include <string>

// Why OUT cannot take the dump, and the exit code that says so; code 0 when it can.
struct DumpRefusal {
  int code = 0;
  std::string why;  // "OUT: what happened; what to do"
};

class DumpFile {
 public:
  // Looks at OUT (links followed) before anything is written: a file that is no value
  // change dump, or one that may not be written, is refused.
  DumpRefusal Check(const std::string& name);
  // Makes the file the dump is written into: the hidden file beside OUT, or OUT itself
  // when it is no regular file (a device, a FIFO) or has other names that a rename
  // would leave behind.
  DumpRefusal Open();
  std::ostream& Stream();
  // The dump into place: flushed, synced, OUT's mode kept, renamed. On a refusal the
  // hidden file is gone and OUT is as it was.
  DumpRefusal Commit();
  // Drops the hidden file, if any.
  void Abandon();
  ~DumpFile();

 private:
  // The refusal for `error`, the hidden file dropped first.
  DumpRefusal Failed(int code, int error, const char* what, const char* to_do);

  std::string name_;  // as the user gave it
  std::string path_;  // links followed: the file that is replaced
  bool exists_ = false;
  struct stat st_ = {};
  std::string temp_;  // the hidden file, empty when writing OUT itself
  bool in_place_ = false;
  int fd_ = -1;
  std::unique_ptr<std::streambuf> buf_;
  std::unique_ptr<std::ostream> stream_;
};

// Whether the file starts as a value change dump does.
bool LooksLikeADump(const std::string& path);

// A stream onto a descriptor that keeps the system's reason for a failed write.
class FdWriteBuf : public std::streambuf {
 public:
  explicit FdWriteBuf(int fd) : fd_(fd) { setp(buf_, buf_ + sizeof buf_); }
  int Error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool Drain();

  int fd_;
  int error_ = 0;
  char buf_[1 << 16];
};
