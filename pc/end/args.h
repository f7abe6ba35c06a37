// The command line as the tools see it: the words the shell delivered, counted from 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

void SetArgs(int argc, char** argv);
// The name the tool was started as, for the platform's own message lines.
std::string_view ProgramName();
// The whole command line as the shell delivered it, options included, the command's own
// name first: the trace's run line shows it. Without it, the words SetArgs was given.
void SetCommandLine(int argc, char** argv);
std::vector<std::string> CommandLineWords();
uint16_t ArgCount();
// Argument n; beyond the count an empty text.
std::string_view ArgText(uint16_t n);
