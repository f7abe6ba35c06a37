// Lines of the Linux side.
#include "pc/end/message.h"

#include <string>

#include "pc/end/console_output.h"
#include "pc/end/ending.h"

void PlatformMessage(std::string_view text) {
  // A console that cannot be written is the console's own error, found at its next write.
  if (console_output::OnMainFlow()) console_output::TryFlush();
  std::string line = PlatformLine(text);
  // With the programmer powered, a console that cannot take the line loses it.
  if (ProgrammerPowered()) {
    console_output::WriteIfReady(2, line);
  } else {
    WriteAll(2, line);
  }
}

std::string Counted(uint64_t n, std::string_view noun) {
  return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}
