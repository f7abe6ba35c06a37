// Lines of the Linux side, below the console so that the machine and the simulator can
// speak without the DOS services.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// One line on standard error for problems of the Linux side (attachments, chip files),
// "tool: text", written as is and never subject to the break. Console text gathered
// before it goes out first.
void PlatformMessage(std::string_view text);

// A file as an English line names it: its name, or "standard input" for -.
std::string FileSubject(std::string_view name);

// "0x0123" and "0x5A", as the lines write addresses and bytes; Hex with the digits given.
std::string Hex(uint32_t value, int digits);
std::string HexAddress(uint16_t address);
std::string HexByte(uint8_t value);
