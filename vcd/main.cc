// lptburn-vcd: a port trace (LPTBURN_TRACE) as a VCD on standard output or into a file.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "lptburn/version.h"
#include "vcd/trace_vcd.h"

namespace {

// The same file by any path: a link, another name for it, a relative path.
bool SameFile(const char* a, const char* b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << "Usage: lptburn-vcd [--vectors] TRACE [OUT.vcd]\n"
                 "Writes the programmer's lines, counter, data latch, status bits, the timer\n"
                 "reload and the end-of-interrupt ticks from an LPTBURN_TRACE file as a value\n"
                 "change dump (to standard output without OUT.vcd). Every signal is on 1-bit\n"
                 "wires (COUNTER[11] to COUNTER[0] and so on), which GTKWave and PulseView\n"
                 "(sigrok) both load.\n"
                 "\n"
                 "  --vectors  the counter, data latch and reload as one vector each, for\n"
                 "             GTKWave (sigrok's VCD reader takes no vectors)\n"
                 "\n"
                 "See lptburn-vcd(1) and lptburn(7).\n";
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "lptburn-vcd (" << lptburn::kProductAndVersion << ")\n";
    return 0;
  }
  VcdForm form = VcdForm::kBits;
  if (argc >= 2 && std::strcmp(argv[1], "--vectors") == 0) {
    form = VcdForm::kVectors;
    --argc;
    ++argv;
  }
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: lptburn-vcd [--vectors] TRACE [OUT.vcd]\n";
    return 64;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "lptburn-vcd: " << argv[1] << ": " << std::strerror(errno) << "\n";
    return 66;
  }
  // Opening the output truncates it: were it the trace, the trace would be gone.
  if (argc == 3 && SameFile(argv[1], argv[2])) {
    std::cerr << "lptburn-vcd: " << argv[2] << ": is the trace itself; name another file for "
              << "the dump\n";
    return 64;
  }
  std::ofstream file;
  if (argc == 3) {
    file.open(argv[2], std::ios::trunc);
    if (!file) {
      std::cerr << "lptburn-vcd: " << argv[2] << ": " << std::strerror(errno) << "\n";
      return 73;
    }
  }
  std::ostream& out = argc == 3 ? static_cast<std::ostream&>(file) : std::cout;
  VcdResult r = TraceToVcd(in, out, form);
  if (!r.ok) {
    std::cerr << "lptburn-vcd: " << argv[1] << ": " << r.error << "\n";
    return 65;
  }
  out.flush();
  if (!out) {
    std::cerr << "lptburn-vcd: the dump could not be written\n";
    return 74;
  }
  std::cerr << "lptburn-vcd: the programmer on " << (r.base == 0x378 ? "LPT1" : "LPT2") << " (0x"
            << std::hex << r.base << ")\n";
  return 0;
}
