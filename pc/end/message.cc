// Lines of the Linux side.
#include "pc/end/message.h"

#include <cstdio>
#include <string>

#include "base/shell_word.h"
#include "pc/end/console_output.h"
#include "pc/end/ending.h"
#include "pc/end/language.h"

void PlatformMessage(std::string_view text) {
  // A console that cannot be written is the console's own error, found at its next write.
  if (console_output::OnMainFlow()) console_output::TryFlush();
  std::string line = PlatformLine(text);
  // With the programmer powered, a console that cannot take the line loses it.
  if (ProgrammerPowered()) {
    console_output::WriteIfReady(2, line);
  } else {
    WriteAllUnlessBreak(2, line);
  }
}

std::string FileSubject(std::string_view name) {
  return name == "-" ? TrEn("standard input") : base::ShownWord(name);
}

std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
  return text;
}

std::string HexAddress(uint16_t address) { return Hex(address, 4); }
std::string HexByte(uint8_t value) { return Hex(value, 2); }
