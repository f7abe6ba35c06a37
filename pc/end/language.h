// The tools' texts in the user's language through GNU gettext, text domain "lptburn". A
// text's language is in its call: TrSl for the console texts as the DOS program had them
// (Slovenian, written in UTF-8), which the English catalogue translates, TrEn for the
// English lines, whose msgid is their English and which only a catalogue of another
// language would translate. The C/POSIX locale, and a locale with no catalogue
// (Slovenian), give the msgids unchanged.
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

// The translation of `msgid`, or `msgid` itself: the look-up of a msgid a table holds,
// marked MsgidSl or MsgidEn where it is written. A literal goes to TrSl or TrEn instead.
std::string Tr(const char* msgid);
// A Slovenian console text and an English line (xgettext's keywords, one set each).
inline std::string TrSl(const char* msgid) { return Tr(msgid); }
inline std::string TrEn(const char* msgid) { return Tr(msgid); }
// The English `one` or `many` as the count `n` asks (xgettext's keyword TrEnN:1,2); the
// count is one of the values Fill puts in.
std::string TrEnN(const char* one, const char* many, uint64_t n);
// `text` with each "%s" replaced by the next of `values`, in order; a "%s" with no value
// left stays.
std::string Fill(std::string_view text, std::initializer_list<std::string_view> values);
// Marks a msgid kept in a table, in its language, to be looked up with Tr where it is read.
constexpr const char* MsgidSl(const char* text) { return text; }
constexpr const char* MsgidEn(const char* text) { return text; }
