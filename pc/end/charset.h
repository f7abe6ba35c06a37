// The console's character set: the tools' texts are UTF-8 (the msgids and the catalogue's
// translations alike), and every line the console shows, the DOS texts and the English
// lines, goes out in the locale's character set by one rule: nothing to do in a UTF-8
// locale, iconv to any other (ISO-8859-2; IBM852, the DOS program's own bytes), and plain
// ASCII in the C and POSIX locales, whose terminals show nothing else (š, č, ž as s, c, z).
#pragma once

#include <string>
#include <string_view>

namespace charset {

// Reads LC_CTYPE from the environment and chooses the conversion.
void Start();
// The conversion to `codeset` as nl_langinfo(CODESET) names it ("UTF-8", "IBM852",
// "ANSI_X3.4-1968" for C): for tests, which need no locale for it.
void Use(std::string_view codeset);
// The bytes of `utf8` in the console's character set. A character the set lacks becomes
// iconv's transliteration, else one '?'; bytes that are no UTF-8 (a file name typed in the
// locale's own set) go out as they came.
std::string ToConsole(std::string_view utf8);
// Whether ToConsole would change `text`: never in a UTF-8 locale, nor for ASCII.
bool Changes(std::string_view text);

}  // namespace charset
