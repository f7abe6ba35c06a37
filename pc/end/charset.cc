// The console's character set, through glibc's iconv.
#include "pc/end/charset.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdint>

namespace charset {
namespace {

// iconv_open's own "no descriptor": an integer made a pointer, as its interface has it.
const iconv_t kNoConversion = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)

constexpr std::string_view kUtf8Name = "UTF-8";
// nl_langinfo's name for the C and POSIX locales' set.
constexpr std::string_view kAsciiName = "ANSI_X3.4-1968";

// The letters of the tools' texts beyond ASCII, as the C locale spells them: iconv's
// transliteration in the C locale gives '?' for them.
struct Plain {
  std::string_view utf8;
  char ascii;
};
constexpr Plain kPlainLetters[] = {
    {"\u0161", 's'}, {"\u010D", 'c'}, {"\u017E", 'z'}, {"\u0160", 'S'}, {"\u010C", 'C'},
    {"\u017D", 'Z'}, {"\u0107", 'c'}, {"\u0106", 'C'}, {"\u0111", 'd'}, {"\u0110", 'D'},
};

enum class Target : uint8_t { kUtf8, kAscii, kIconv };

// Until Start reads the locale: the DOS program's bytes, as the in-process tests of its
// texts expect them.
Target g_target = Target::kIconv;
std::string g_codeset = "IBM852";
iconv_t g_conv = kNoConversion;

bool Ascii(std::string_view text) {
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0x80) != 0) return false;
  }
  return true;
}

// The length of the UTF-8 sequence at the start of `s` as its lead byte gives it, when the
// bytes that follow fit; 0 for a byte that leads no sequence.
size_t SequenceLength(std::string_view s) {
  auto lead = static_cast<unsigned char>(s[0]);
  size_t n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (n == 0 || s.size() < n || lead >= 0xF8) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

// One character (or a byte that is none) through iconv, appended to `out`.
void ConvertOne(std::string_view character, std::string& out) {
  if (g_target == Target::kAscii) {
    for (const Plain& p : kPlainLetters) {
      if (character == p.utf8) {
        out += p.ascii;
        return;
      }
    }
  }
  char buf[32];
  char* in = const_cast<char*>(character.data());
  size_t in_left = character.size();
  char* o = buf;
  size_t out_left = sizeof buf;
  iconv(g_conv, nullptr, nullptr, nullptr, nullptr);
  if (iconv(g_conv, &in, &in_left, &o, &out_left) == static_cast<size_t>(-1)) {
    out += '?';
    return;
  }
  out.append(buf, static_cast<size_t>(o - buf));
}

std::string ThroughIconv(std::string_view utf8) {
  if (g_conv == kNoConversion) {
    std::string target = g_target == Target::kAscii ? "ASCII" : g_codeset;
    g_conv = iconv_open((target + "//TRANSLIT").c_str(), "UTF-8");
  }
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    // ASCII runs go as they are; each other character on its own, so one the set lacks
    // or a byte that is no UTF-8 costs only itself.
    size_t run = i;
    while (run < utf8.size() && (static_cast<unsigned char>(utf8[run]) & 0x80) == 0) ++run;
    out.append(utf8.substr(i, run - i));
    i = run;
    if (i == utf8.size()) break;
    size_t n = SequenceLength(utf8.substr(i));
    if (n == 0) {
      out += utf8[i++];
      continue;
    }
    if (g_conv == kNoConversion) {
      out += '?';
    } else {
      ConvertOne(utf8.substr(i, n), out);
    }
    i += n;
  }
  return out;
}

}  // namespace

void Start() {
  setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  Use(codeset != nullptr ? codeset : kAsciiName);
}

void Use(std::string_view codeset) {
  if (g_conv != kNoConversion) {
    iconv_close(g_conv);
    g_conv = kNoConversion;
  }
  g_codeset = codeset;
  g_target = codeset == kUtf8Name    ? Target::kUtf8
             : codeset == kAsciiName ? Target::kAscii
                                     : Target::kIconv;
}

bool Changes(std::string_view text) { return g_target != Target::kUtf8 && !Ascii(text); }

std::string ToConsole(std::string_view utf8) {
  if (!Changes(utf8)) return std::string(utf8);
  return ThroughIconv(utf8);
}

}  // namespace charset
