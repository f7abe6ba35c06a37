// lptburn-completion: writes the tools' shell completions into a folder at build time,
// bash/<tool> and zsh/_<tool>, as the install lays them out. Not installed.
#include <fstream>
#include <iostream>
#include <string>

#include "base/exit_codes.h"
#include "shell/completion.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: lptburn-completion DIR\n";
    return exit_code::kUsage;
  }
  const std::string dir = argv[1];
  for (ToolKind tool : {ToolKind::kChipPut, ToolKind::kChipGet, ToolKind::kChipChk}) {
    const std::string name(ToolName(tool));
    std::ofstream bash(dir + "/bash/" += name);
    bash << completion::Bash(tool);
    std::ofstream zsh(dir + "/zsh/_" += name);
    zsh << completion::Zsh(tool);
    if (!bash.flush() || !zsh.flush()) {
      std::cerr << "lptburn-completion: cannot write into " << dir << "\n";
      return exit_code::kIoError;
    }
  }
  return 0;
}
