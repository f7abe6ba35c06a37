// The tools' texts in the user's language through GNU gettext, text domain "lptburn". The
// msgids are the texts as the DOS program had them, written in UTF-8, and the English
// lines (those PlatformMessage writes) as they are; the C/POSIX locale, and a locale with no
// catalogue (Slovenian), give them unchanged.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace language {

// Reads LC_MESSAGES (and LANGUAGE) from the environment and binds the domain, its
// translations in UTF-8, from TEXTDOMAINDIR or the installed locale folder.
void Start();

}  // namespace language

// The translation of `msgid` (xgettext's keyword), or `msgid` itself.
std::string Tr(const char* msgid);
// The translation of `one` or `many` as the count `n` asks (xgettext's keyword TrN:1,2);
// the count is one of the values Fill puts in.
std::string TrN(const char* one, const char* many, uint64_t n);
// `text` with each "%s" replaced by the next of `values`, in order; a "%s" with no value
// left stays.
std::string Fill(std::string_view text, std::initializer_list<std::string_view> values);
// Marks a msgid kept in a table and looked up with Tr where it is written.
constexpr const char* Msgid(const char* text) { return text; }
