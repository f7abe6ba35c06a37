// One-line message text.
#include "pc/end/printable.h"

#include <cstdio>
#include <cstring>

std::string Printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char esc[5];
      snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    }
  }
  return out;
}

std::string ShellWord(std::string_view word) {
  constexpr const char* kPlain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./:@%+=,-";
  bool plain = !word.empty();
  bool control = false;
  for (unsigned char c : word) {
    if (c < 0x20 || c == 0x7F) control = true;
    if (c == 0 || std::strchr(kPlain, c) == nullptr) plain = false;
  }
  if (plain) return std::string(word);
  if (!control) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  std::string out = "$'";
  for (unsigned char c : word) {
    if (c < 0x20 || c >= 0x7F || c == '\'' || c == '\\') {
      char esc[5];
      snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}
