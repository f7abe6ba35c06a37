// Whole writes.
#include "base/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace base {

int WriteAll(int fd, std::string_view text, bool (*give_up)()) {
  while (!text.empty()) {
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
