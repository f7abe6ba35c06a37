// Command-line words. The shell has already split and unquoted them, so a file name may
// hold blanks; DOS's 127-byte tail does not apply here.
#include "core/platform/args.h"

namespace {
int g_argc = 0;
char** g_argv = nullptr;
}  // namespace

void SetArgs(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
}

uint16_t ArgCount() { return g_argc > 1 ? static_cast<uint16_t>(g_argc - 1) : 0; }

std::string_view ArgText(uint16_t n) {
  if (n == 0 || n >= g_argc || g_argv == nullptr) return {};
  return g_argv[n];
}
