// Lines of the Linux side, below the console so that the machine and the simulator can
// speak without the DOS services, and the console's write that never waits.
#pragma once

#include <string_view>

// One line on standard error for problems of the Linux side (attachments, chip files),
// "tool: text", written as is and never subject to the break.
void PlatformMessage(std::string_view text);

// Writes as much of `data` as `fd` takes without waiting. Returns 0 or the errno of a
// failed write; what the descriptor cannot take now is dropped.
int WriteIfReady(int fd, std::string_view data);
