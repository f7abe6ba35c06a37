// Shell completion scripts for the tools, made at build time from the option table, the
// chip types and the load-file extensions, so a completion never offers what the tool
// would refuse nor misses what it takes.
#pragma once

#include <string>

#include "core/port_protocol.h"

namespace completion {

// A bash script defining the tool's completion function and binding it to the name.
std::string Bash(ToolKind tool);
// A zsh completion function file (#compdef), for a vendor-completions folder.
std::string Zsh(ToolKind tool);

}  // namespace completion
