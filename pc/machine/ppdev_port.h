// A real printer port through Linux ppdev. The port is claimed exclusively for the whole
// run and released when the device goes away, whatever ended the run.
#pragma once

#include <memory>
#include <string>

#include "pc/machine/io_device.h"

// The system calls the port makes, swappable so tests can watch its traffic without a
// port.
struct PpdevSyscalls {
  int (*open)(const char* path, int flags);
  int (*ioctl)(int fd, unsigned long request, void* arg);
  int (*close)(int fd);
};
// Installs `calls` and returns the set it replaces, so a test can put it back.
PpdevSyscalls SetPpdevSyscallsForTesting(PpdevSyscalls calls);

// The one mapping of a register (data or control) to its ppdev request, for the port and
// for the guardian that shares its open file. Returns the ioctl's result.
int PpdevWriteRegister(int fd, uint8_t reg, uint8_t value);

class PpdevPort : public IoDevice {
 public:
  // Where opening a port failed, and the system's errno.
  struct Failure {
    enum class Step { kOpen, kClaim, kSetUp } step = Step::kOpen;
    int error = 0;
  };
  // Opens and claims `path`; on failure returns null and says where and why.
  static std::unique_ptr<PpdevPort> Open(const std::string& path, Failure& failure);
  ~PpdevPort() override;

  // Register values are the raw ones inb/outb would see; ppdev passes them through. Once
  // the guardian has acted, neither touches the port any more.
  void Write(uint8_t reg, uint8_t value) override;
  uint8_t Read(uint8_t reg) override;
  // The open file, which a process forked from the tool shares.
  int Fd() const { return fd_; }

 private:
  explicit PpdevPort(int fd) : fd_(fd) {}
  int fd_;
};
