// ppdev port.
#include "pc/machine/ppdev_port.h"

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/end/guard.h"
#include "pc/machine/io_bus.h"

namespace {

int SysOpen(const char* path, int flags) { return ::open(path, flags); }
int SysIoctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int SysClose(int fd) { return ::close(fd); }

PpdevSyscalls g_ppdev_syscalls = {SysOpen, SysIoctl, SysClose};

}  // namespace

PpdevSyscalls SetPpdevSyscallsForTesting(PpdevSyscalls calls) {
  PpdevSyscalls previous = g_ppdev_syscalls;
  g_ppdev_syscalls = calls;
  return previous;
}

std::unique_ptr<PpdevPort> PpdevPort::Open(const std::string& path, Failure& failure) {
  int fd = g_ppdev_syscalls.open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    failure = {Failure::Step::kOpen, errno};
    return nullptr;
  }
  // Exclusive: no printer driver may touch the lines while a chip is in the socket.
  if (g_ppdev_syscalls.ioctl(fd, PPEXCL, nullptr) != 0 ||
      g_ppdev_syscalls.ioctl(fd, PPCLAIM, nullptr) != 0) {
    failure = {Failure::Step::kClaim, errno};
    g_ppdev_syscalls.close(fd);
    return nullptr;
  }
  int mode = IEEE1284_MODE_COMPAT;
  int forward = 0;
  if (g_ppdev_syscalls.ioctl(fd, PPSETMODE, &mode) != 0 ||
      g_ppdev_syscalls.ioctl(fd, PPDATADIR, &forward) != 0) {
    failure = {Failure::Step::kSetUp, errno};
    g_ppdev_syscalls.ioctl(fd, PPRELEASE, nullptr);
    g_ppdev_syscalls.close(fd);
    return nullptr;
  }
  return std::unique_ptr<PpdevPort>(new PpdevPort(fd));
}

PpdevPort::~PpdevPort() {
  g_ppdev_syscalls.ioctl(fd_, PPRELEASE, nullptr);
  g_ppdev_syscalls.close(fd_);
}

int PpdevWriteRegister(int fd, uint8_t reg, uint8_t value) {
  unsigned long request = reg == kDataRegister ? PPWDATA : PPWCONTROL;
  return g_ppdev_syscalls.ioctl(fd, request, &value);
}

void PpdevPort::Write(uint8_t reg, uint8_t value) {
  if (reg != kDataRegister && reg != kControlRegister) return;
  guard::Page* page = guard::g_page;
  // The guardian made the programmer safe while the tool was stopped: a write now would
  // carry on from before the stop (the voltage's own latch pulse, say).
  if (page != nullptr && page->acted.load(std::memory_order_acquire) != 0) return;
  // A failed access (an adapter pulled out) is not retried: the port then reads as if
  // nothing were plugged in, which every caller already treats as a failed chip.
  if (PpdevWriteRegister(fd_, reg, value) != 0) bus::NoteFailedWrite();
  // Once the write has landed, so that the guardian sees one that got past the check
  // above just before it acted, and writes its sequence again after it.
  if (page != nullptr) {
    page->landed.fetch_add(1);
    guard::Move();
  }
}

uint8_t PpdevPort::Read(uint8_t reg) {
  if (guard::Acted()) return EmptyPort::kIdleStatus;
  unsigned char value = EmptyPort::kIdleStatus;
  unsigned long request = reg == kDataRegister      ? PPRDATA
                          : reg == kControlRegister ? PPRCONTROL
                                                    : PPRSTATUS;
  if (g_ppdev_syscalls.ioctl(fd_, request, &value) != 0) return EmptyPort::kIdleStatus;
  return value;
}
