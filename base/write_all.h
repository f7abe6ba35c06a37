// Writing a whole text to a descriptor, for every lptburn program's own lines and files.
#pragma once

#include <string_view>

namespace base {

// Everything of `text` to `fd`: 0, or the errno of the write that failed (ENOSPC for one
// that took nothing). A write broken by a signal is tried again, unless `give_up` says the
// signal asks the writer to stop: then EINTR. Once `give_up` says so, even before the
// first write, only a descriptor that has room now is written to.
int WriteAll(int fd, std::string_view text, bool (*give_up)() = nullptr);

}  // namespace base
