// Wall time of whole chipget and chipchk runs on a simulated 27256, virtual clock, console
// to a pipe as a terminal would take it.
#include <benchmark/benchmark.h>

#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"

namespace {

// Times complete runs of the two read tools: Run builds a command whose environment selects the
// simulated chip's file and the virtual clock, and each benchmark repeats that same command,
// flagging an error on a nonzero exit code.
ToolRun Run(const TempDir& dir, const std::string& tool, std::vector<std::string> args) {
  ToolRun run{tool, std::move(args), {}, std::nullopt};
  run.env = SimEnv(Sim("27256", dir.File("chip.bin")));
  run.env["LPTBURN_CLOCK"] = "virtual";
  return run;
}

void BM_ChipgetWhole27256(benchmark::State& state) {
  TempDir dir;
  std::vector<uint8_t> chip(32768);
  // The pattern climbs from 0x30 to 0xBF and starts over every 0x90 bytes, so no byte has the
  // erased value 0xFF.
  for (size_t a = 0; a < chip.size(); ++a) chip[a] = static_cast<uint8_t>(0x30 + a % 0x90);
  WriteFileBytes(dir.File("chip.bin"), chip);
  ToolRun run = Run(dir, "chipget", {dir.File("dump.bin"), "27256"});
  for (auto _ : state) {
    ToolResult r = RunTool(run);
    if (r.exit_code != 0) state.SkipWithError("chipget failed");
  }
}
BENCHMARK(BM_ChipgetWhole27256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_ChipchkWhole27256(benchmark::State& state) {
  TempDir dir;
  // No chip.bin is written first, so the chip starts erased and the blank check has to go through
  // all 32768 bytes.
  ToolRun run = Run(dir, "chipchk", {"27256"});
  for (auto _ : state) {
    ToolResult r = RunTool(run);
    if (r.exit_code != 0) state.SkipWithError("chipchk failed");
  }
}
BENCHMARK(BM_ChipchkWhole27256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
