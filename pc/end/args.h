// The command line as the tools see it: the words the shell delivered, counted from 1.
#pragma once

#include <cstdint>
#include <string_view>

void SetArgs(int argc, char** argv);
// The name the tool was started as, for the platform's own message lines.
std::string_view ProgramName();
uint16_t ArgCount();
// Argument n; beyond the count an empty text.
std::string_view ArgText(uint16_t n);
