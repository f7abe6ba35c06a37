// Fuzzes the option parser and the command-line check of all three tools: the first byte
// picks the tool, the rest are the arguments, separated by NUL bytes as the kernel hands
// them over.
#include <cstdlib>
#include <string>
#include <vector>

#include "core/frame.h"
#include "core/options.h"
#include "pc/end/args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ThisTool = static_cast<ToolKind>(data[0] % 3);
  std::vector<std::string> words = {"tool"};
  std::string word;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  if (size > 1) words.push_back(word);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  options::Parsed parsed = options::Parse(ThisTool, static_cast<int>(words.size()), argv.data());
  // The positional arguments are the command line's last words, in order.
  size_t positional = parsed.words.size() - 2;
  if (parsed.words.back() != nullptr || positional > words.size() - 1) abort();
  for (size_t i = 0; i < positional; ++i) {
    if (parsed.words[i + 1] != argv[words.size() - positional + i]) abort();
  }
  if (!parsed.refusal.empty()) return 0;
  SetArgs(static_cast<int>(parsed.words.size()) - 1, parsed.words.data());

  CommandLineVerdict verdict = JudgeCommandLine();
  uint16_t wanted = ThisTool == ToolKind::kChipChk ? 1 : 2;
  if (verdict == CommandLineVerdict::kAccepted) {
    std::string_view type = ArgText(wanted);
    if (ArgCount() != wanted || type != ChipType) abort();
    uint16_t size_for_type = type == "27256"   ? 32768
                             : type == "27128" ? 16384
                             : type == "2764"  ? 8192
                                               : 0;
    if (size_for_type == 0 || ChipSize != size_for_type) abort();
    if (ChipPulsesOnCe != (type == "27256" ? 1 : 0)) abort();
  }
  if (verdict == CommandLineVerdict::kImageAbsent && ThisTool != ToolKind::kChipPut) abort();
  SetArgs(0, nullptr);
  return 0;
}
