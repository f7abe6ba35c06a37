// One-line message text.
#include "pc/end/printable.h"

#include <cstdio>

// Copies text byte by byte, escaping backslashes too, so a typed \x0A becomes \x5Cx0A.
std::string Printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      // Four characters and the terminator.
      char esc[5];
      snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    }
  }
  return out;
}
