// Fuzzes the trace's run line: any words (the input cut at NUL bytes) make one line, with no
// control byte and no byte that is no UTF-8, that reads back to the same words; any text
// read as a run line either is refused or reads back the same once written again.
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/trace_line.h"

namespace {

bool SameRun(const trace_line::Run& a, const trace_line::Run& b) {
  return a.tool == b.tool && a.start == b.start && a.words == b.words;
}

// Nothing a terminal takes for a control; every byte above ASCII inside a UTF-8 character.
bool Tame(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x80) continue;
    size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 ? 4 : 0;
    if (n == 0 || i + n > line.size()) return false;
    if (c == 0xC2 && static_cast<unsigned char>(line[i + 1]) <= 0x9F) return false;
    i += n - 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  trace_line::Run run{"chipput", "2026-12-26T05:59:41.123Z", {}};
  for (size_t from = 0; from <= text.size();) {
    size_t nul = text.find('\0', from);
    if (nul == std::string_view::npos) nul = text.size();
    run.words.emplace_back(text.substr(from, nul - from));
    from = nul + 1;
  }
  std::string line = trace_line::RunLine(run);
  if (line.back() != '\n') abort();
  line.pop_back();
  if (!Tame(line)) abort();
  trace_line::Access a{};
  if (trace_line::Read(line, a) != trace_line::Kind::kRun) abort();
  trace_line::Run back;
  if (!trace_line::ReadRun(line, back) || !SameRun(back, run)) abort();

  trace_line::Run read;
  if (trace_line::Read(text, a) == trace_line::Kind::kRun && trace_line::ReadRun(text, read)) {
    std::string again = trace_line::RunLine(read);
    again.pop_back();
    trace_line::Run twice;
    if (!trace_line::ReadRun(again, twice) || !SameRun(twice, read)) abort();
  }
  return 0;
}
