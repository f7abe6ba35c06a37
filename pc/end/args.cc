// Command-line words. The shell has already split and unquoted them, so a file name may
// hold blanks; DOS's 127-byte tail does not apply here.
#include "pc/end/args.h"

#include <cstring>

namespace {
int g_argc = 0;
char** g_argv = nullptr;
std::string_view g_program = "lptburn";
std::vector<std::string> g_command_line;
}  // namespace

void SetArgs(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
  if (argc > 0 && argv[0] != nullptr) {
    const char* slash = std::strrchr(argv[0], '/');
    g_program = slash != nullptr ? slash + 1 : argv[0];
  }
}

std::string_view ProgramName() { return g_program; }

void SetCommandLine(int argc, char** argv) {
  g_command_line.clear();
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) g_command_line.emplace_back(argv[i]);
}

std::vector<std::string> CommandLineWords() {
  if (!g_command_line.empty()) return g_command_line;
  std::vector<std::string> words;
  for (int i = 0; i < g_argc && g_argv != nullptr && g_argv[i] != nullptr; ++i) {
    words.emplace_back(g_argv[i]);
  }
  return words;
}

uint16_t ArgCount() { return g_argc > 1 ? static_cast<uint16_t>(g_argc - 1) : 0; }

std::string_view ArgText(uint16_t n) {
  if (n == 0 || n >= g_argc || g_argv == nullptr) return {};
  return g_argv[n];
}
