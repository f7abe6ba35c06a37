// The console: UTF-8 text to standard error, converted to the locale's character set
// (pc/end/charset.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/end/source_place.h"

inline constexpr char kBel = '\x07';
inline constexpr char kBs = '\x08';

// Each write is gathered and reaches the console before the tool next waits, at a line
// end, at the end, and within 20 ms (pc/end/console_output.h); a failed write is a
// run-time error stop. A pending break is acted on after the write, once its text is out.
void WriteText(std::string_view text, SourcePlace where = SourcePlace::Current());
void WriteLine(std::string_view text = {}, SourcePlace where = SourcePlace::Current());
// Text the user typed (a file name), written as given, without the conversion.
void WriteTextUnconverted(std::string_view text, SourcePlace where = SourcePlace::Current());
// Decimal, blanks on the left up to `width`; a longer number is written whole.
void WriteNumber(uint16_t value, uint8_t width, SourcePlace where = SourcePlace::Current());
std::string FormatNumber(uint16_t value, uint8_t width);

namespace console {

// Chooses the conversion from the locale (LC_CTYPE): none in a UTF-8 locale, ASCII in the
// C/POSIX locale, the locale's own set otherwise. Starts the message catalogue too
// (LC_MESSAGES).
void Start();
// The bytes that would reach the terminal for `utf8` under the chosen conversion.
std::string Convert(std::string_view utf8);
// Console output goes to standard error unless a test points it elsewhere.
void SetFdForTesting(int fd);
int Fd();
// Writes out what is gathered (tests reading the console, the tool before it waits).
void Flush();

}  // namespace console

// The user break, acted on after a console write: waiting keys discarded, "^C" and a line
// end, exit 255.
void ActOnPendingBreak();
