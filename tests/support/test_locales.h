// The locales the console is tested in, and the build's catalogue: what a tool's
// environment needs to speak as a user's terminal in those locales would.
#pragma once

#include <map>
#include <string>

inline const std::string kSlovenianLocale = "sl_SI.UTF-8";
inline const std::string kEnglishLocale = "en_GB.UTF-8";
inline const std::string kLatin2Locale = "sl_SI.ISO-8859-2";
// Code page 852: the DOS program's own console bytes.
inline const std::string kDosLocale = "sl_SI.IBM852";

// TEXTDOMAINDIR for the build's catalogue, and LOCPATH where the system lacks one of the
// locales above: then they are compiled once beside the build's catalogues (no root
// needed). Empty with `why` set when they cannot be had.
std::map<std::string, std::string> LocaleEnv(std::string& why);

// LC_ALL and LOCPATH for the DOS program's console (kDosLocale), which the tests of its
// exact bytes run in; empty with `why` set when the locale cannot be had.
std::map<std::string, std::string> DosLocaleEnv(std::string& why);

// `text` from the character set `from` to `to`, through iconv; a mark that says so where
// any byte does not convert.
std::string Recode(const std::string& text, const char* from, const char* to);
// The Slovenian letters of UTF-8 `text` as the C locale's ASCII spells them (š as s).
std::string PlainLetters(std::string text);
