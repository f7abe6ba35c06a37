// Text from the user made safe for a one-line message.
#pragma once

#include <string>
#include <string_view>

// `text` for an error line: bytes that are not printable ASCII become \xNN, so a
// message stays one line whatever the user typed.
std::string Printable(std::string_view text);

// `word` as a shell reads it back as one word: as it is when it holds nothing the shell
// would take apart, else in single quotes, and with $'...' escapes where it holds control
// characters, so a command line in a message can be pasted as it stands.
std::string ShellWord(std::string_view word);
