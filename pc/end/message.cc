// Lines of the Linux side and the write that never waits.
#include "pc/end/message.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "pc/end/args.h"
#include "pc/end/ending.h"

// While the programmer is powered only the progress field is written, and a console that
// cannot take it at once (a full pipe nobody reads, a terminal stopped by Ctrl-S) must not
// hold the voltage on: the field is skipped, and the next one, written over the same
// place, makes it good. Asking poll first keeps the shared descriptor's flags as they are;
// a pipe or terminal that reports room takes a field this short whole.
int WriteIfReady(int fd, std::string_view data) {
  while (!data.empty()) {
    struct pollfd p = {fd, POLLOUT, 0};
    int ready = poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) return 0;
    if (ready <= 0) return 0;
    if ((p.revents & POLLOUT) == 0) {
      // An error or a reader gone: the write tells which.
      if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) return 0;
    }
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return 0;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

void PlatformMessage(std::string_view text) {
  // Paths and values in the text come from the user; the message stays one line.
  std::string line(ProgramName());
  line += ": ";
  for (char c : text) line += (c == '\n' || c == '\r') ? '?' : c;
  line += "\n";
  // With the programmer powered, a console that cannot take the line loses it.
  if (ProgrammerPowered()) {
    WriteIfReady(2, line);
  } else {
    WriteAll(2, line);
  }
}
