// Every exit code the tools end with and what it means, for each tool: --help prints its
// tool's rows, and a test holds the man pages to the same table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/port_protocol.h"

// The code of the rows for an end by a signal, 128 + n.
inline constexpr int kSignalCodes = -1;

// The code as the documents write it: "0", "162", "128+n".
std::string ExitCodeText(int code);

// The bit of `tool` in a set of tools.
constexpr uint8_t ExitCodeTool(ToolKind tool) { return uint8_t{1} << static_cast<int>(tool); }
inline constexpr uint8_t kEveryTool = 0x07;
// lptburn-vcd's bit: it has no ToolKind (it drives no programmer) and no code of its own
// that reaches this table, but it ends with these codes, and its page and lptburn(7) list
// them.
inline constexpr uint8_t kVcdTool = 0x08;

struct ExitCodeLine {
  std::string code;  // as ExitCodeText writes it
  std::string meaning;
  bool operator==(const ExitCodeLine&) const = default;
};
// The codes the tools in `tools` end with, in table order, each once: its rows' meanings
// joined by "; ".
std::vector<ExitCodeLine> ExitCodeLines(uint8_t tools);
