// Shell words: a word a user gave (a file name, an argument) quoted so that a shell reads
// it back as that one word, for a command line that a message shows or the trace's run line
// keeps, and the reading back of what ShellWord writes.
#pragma once

#include <string>
#include <string_view>

namespace base {

// `word` as a shell reads it back: bare when it needs no quotes, else in '...', or in
// $'...' with \n, \t, \r, \' and \\ and \xHH escapes when it holds a control character or a
// byte that is no UTF-8 (so it stays on one line and sends no terminal a control, an 8-bit
// one included).
std::string ShellWord(std::string_view word);

// `word` (a file name, an argument, a setting's value) as a message shows it: byte for byte
// as it is, unless it holds a byte a terminal takes for a control (C0, DEL, C1 as UTF-8
// writes it, or 0x80-0x9F outside UTF-8, which an 8-bit terminal takes for C1); then as
// ShellWord quotes it, in $'...' with \xHH escapes, so no name can move the cursor, clear
// the screen or retitle the window.
std::string ShownWord(std::string_view word);

// `text` with each byte ShownWord counts as a control written \xHH, everything else as it
// is: the last guard of a message line, whatever value reached it unquoted.
std::string WithoutControls(std::string_view text);

// One word from the start of `text` up to the next blank outside quotes, taken off it:
// bare text, '...', $'...' with ShellWord's escapes and \c, joined as a shell joins them.
// False for an empty word or a form ShellWord never writes.
bool ReadShellWord(std::string_view& text, std::string& word);

}  // namespace base
