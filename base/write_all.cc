// Whole writes.
#include "base/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace base {
namespace {

bool TakesWithoutWaiting(int fd) {
  struct pollfd p = {fd, POLLOUT, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLOUT) != 0;
}

}  // namespace

int WriteAll(int fd, std::string_view text, bool (*give_up)()) {
  while (!text.empty()) {
    // A signal that came before the write began cannot break it: once asked to stop, only
    // a descriptor with room now is written, never one that may block for good.
    if (give_up != nullptr && give_up() && !TakesWithoutWaiting(fd)) return EINTR;
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) {
      if (give_up != nullptr && give_up()) return EINTR;
      continue;
    }
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace base
