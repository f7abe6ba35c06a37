// Shell words: quoting one for a command line a user may paste, and reading it back.
#include "base/shell_word.h"

#include <algorithm>
#include <cstring>

#include "base/hex_digit.h"

namespace base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool Bare(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("_./:=@%+,-", c) != nullptr;
}

unsigned ByteAt(std::string_view word, size_t i) { return static_cast<unsigned char>(word[i]); }

// The length of the UTF-8 character at word[i]; 0 where the bytes there are none.
size_t CharLength(std::string_view word, size_t i) {
  unsigned c = ByteAt(word, i);
  if (c < 0x80) return 1;
  size_t n = c >= 0xC2 && c <= 0xDF   ? 2
             : c >= 0xE0 && c <= 0xEF ? 3
             : c >= 0xF0 && c <= 0xF4 ? 4
                                      : 0;
  if (n == 0 || i + n > word.size()) return 0;
  // No overlong form, no surrogate, nothing past U+10FFFF.
  unsigned low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
  unsigned high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
  if (ByteAt(word, i + 1) < low || ByteAt(word, i + 1) > high) return 0;
  for (size_t k = 2; k < n; ++k) {
    if ((ByteAt(word, i + k) & 0xC0) != 0x80) return 0;
  }
  return n;
}

// How many bytes at word[i] a terminal may take for a control: C0, DEL, C1 as UTF-8 writes
// it, and a byte that is no UTF-8 (an 8-bit terminal takes 0x80 to 0x9F for C1); 0 for a
// printable character.
size_t ControlAt(std::string_view word, size_t i) {
  unsigned c = ByteAt(word, i);
  if (c < 0x20 || c == 0x7F) return 1;
  size_t n = CharLength(word, i);
  if (n == 0) return 1;
  if (n == 2 && c == 0xC2 && ByteAt(word, i + 1) <= 0x9F) return 2;
  return 0;
}

// How many bytes at word[i] a terminal takes for a control, leaving out bytes that are
// no UTF-8 above 0x9F: in a name those are letters of an 8-bit code page (Latin-2, CP852),
// shown as they always were. 0 for anything else.
size_t TerminalControlAt(std::string_view word, size_t i) {
  unsigned c = ByteAt(word, i);
  if (CharLength(word, i) == 0) return c >= 0x80 && c <= 0x9F ? 1 : 0;
  return ControlAt(word, i);
}

// The bytes from word[i] on that the next step takes whole: a control, or a character.
size_t StepAt(std::string_view word, size_t i) {
  size_t control = ControlAt(word, i);
  return control != 0 ? control : CharLength(word, i);
}

std::string CQuoted(std::string_view word) {
  std::string text = "$'";
  for (size_t i = 0; i < word.size(); i += StepAt(word, i)) {
    char c = word[i];
    size_t control = ControlAt(word, i);
    if (c == '\\' || c == '\'') {
      text += '\\';
      text += c;
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\t') {
      text += "\\t";
    } else if (c == '\r') {
      text += "\\r";
    } else if (control != 0) {
      for (size_t k = i; k < i + control; ++k) {
        auto b = static_cast<unsigned char>(word[k]);
        text += "\\x";
        text += kHex[b >> 4];
        text += kHex[b & 0xF];
      }
    } else {
      text += word.substr(i, StepAt(word, i));
    }
  }
  return text + "'";
}

// One escape of a $'...' word after its backslash; false for one ShellWord never writes.
bool Unescape(std::string_view& s, std::string& word) {
  if (s.empty()) return false;
  char c = s.front();
  s.remove_prefix(1);
  switch (c) {
    case '\\':
    case '\'':
      word += c;
      return true;
    case 'n':
      word += '\n';
      return true;
    case 't':
      word += '\t';
      return true;
    case 'r':
      word += '\r';
      return true;
    case 'x': {
      if (s.size() < 2 || HexDigit(s[0]) < 0 || HexDigit(s[1]) < 0) return false;
      word += static_cast<char>(HexDigit(s[0]) * 16 + HexDigit(s[1]));
      s.remove_prefix(2);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

bool ReadShellWord(std::string_view& s, std::string& word) {
  word.clear();
  bool any = false;
  while (!s.empty() && s.front() != ' ') {
    any = true;
    if (s.substr(0, 2) == "$'") {
      s.remove_prefix(2);
      while (!s.empty() && s.front() != '\'') {
        char c = s.front();
        s.remove_prefix(1);
        if (c != '\\') {
          word += c;
        } else if (!Unescape(s, word)) {
          return false;
        }
      }
      if (s.empty()) return false;
      s.remove_prefix(1);
    } else if (s.front() == '\'') {
      size_t end = s.find('\'', 1);
      if (end == std::string_view::npos) return false;
      word += s.substr(1, end - 1);
      s.remove_prefix(end + 1);
    } else if (s.front() == '\\') {
      if (s.size() < 2) return false;
      word += s[1];
      s.remove_prefix(2);
    } else {
      word += s.front();
      s.remove_prefix(1);
    }
  }
  return any;
}

std::string ShownWord(std::string_view word) {
  for (size_t i = 0; i < word.size(); i += std::max<size_t>(CharLength(word, i), 1)) {
    if (TerminalControlAt(word, i) != 0) return CQuoted(word);
  }
  return std::string(word);
}

std::string WithoutControls(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t control = TerminalControlAt(text, i);
    if (control == 0) {
      size_t n = std::max<size_t>(CharLength(text, i), 1);
      out += text.substr(i, n);
      i += n;
      continue;
    }
    for (size_t end = i + control; i < end; ++i) {
      auto b = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

std::string ShellWord(std::string_view word) {
  bool bare = !word.empty();
  bool control = false;
  for (size_t i = 0; i < word.size(); i += StepAt(word, i)) {
    bare = bare && Bare(word[i]);
    control = control || ControlAt(word, i) != 0;
  }
  if (bare) return std::string(word);
  if (control) return CQuoted(word);
  std::string text = "'";
  for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

}  // namespace base
