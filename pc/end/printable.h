// Text from the user made safe for a one-line message.
#pragma once

#include <string>
#include <string_view>

// `text` for an error line: bytes that are not printable ASCII become \xNN, so a
// message stays one line whatever the user typed.
std::string Printable(std::string_view text);
