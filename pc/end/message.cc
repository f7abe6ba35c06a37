// Lines of the Linux side.
#include "pc/end/message.h"

#include <string>

#include "pc/end/args.h"
#include "pc/end/console_output.h"
#include "pc/end/ending.h"

void PlatformMessage(std::string_view text) {
  // A console that cannot be written is the console's own error, found at its next write.
  console_output::TryFlush();
  // Paths and values in the text come from the user; the message stays one line.
  std::string line(ProgramName());
  line += ": ";
  for (char c : text) line += (c == '\n' || c == '\r') ? '?' : c;
  line += "\n";
  // With the programmer powered, a console that cannot take the line loses it.
  if (ProgrammerPowered()) {
    console_output::WriteIfReady(2, line);
  } else {
    WriteAll(2, line);
  }
}
