// The tool model on its own, for callgrind's count of instructions per access and for
// holding the model against a tool's trace:
//   lptburn_tool_model chipchk|chipget|chipput IMAGE [TRACE]
// The chip is erased for chipchk and chipput and holds IMAGE for chipget; console text
// goes to standard error. With TRACE, says where the model's accesses first differ from it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/tool_model.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s chipchk|chipget|chipput IMAGE [TRACE]\n", argv[0]);
    return 64;
  }
  using tool_model::Tool;
  std::string name = argv[1];
  Tool tool = name == "chipchk"   ? Tool::kChipchk
              : name == "chipget" ? Tool::kChipget
                                  : Tool::kChipput;
  std::vector<uint8_t> chip(32768, 0xFF);
  if (tool == Tool::kChipget) {
    std::FILE* f = std::fopen(argv[2], "rb");
    if (f == nullptr || std::fread(chip.data(), 1, chip.size(), f) != chip.size()) return 66;
    std::fclose(f);
  }
  std::vector<tool_model::Access> record;
  std::string out = tool == Tool::kChipget ? std::string(argv[2]) + ".model" : argv[2];
  tool_model::Run run{tool, &chip, out, 2, argc > 3 ? &record : nullptr};
  uint64_t accesses = 0;
  int code = tool_model::RunModel(run, accesses);
  std::fprintf(stderr, "\nmodel: exit %d, %llu accesses\n", code,
               static_cast<unsigned long long>(accesses));
  if (argc > 3) {
    std::vector<tool_model::Access> trace = tool_model::ReadTraceAccesses(argv[3]);
    long at = tool_model::FirstDifference(record, trace);
    std::fprintf(stderr, "trace: %zu accesses; first difference at %ld\n", trace.size(), at);
    if (at >= 0) return 1;
  }
  return code;
}
