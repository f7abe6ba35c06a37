// Each tool's whole run on a simulated 27256 (virtual clock, console to a pipe that is read
// at once) against the minimal model of the same run (bench/tool_model.h), alternately in
// one run so that both see the machine's load alike. The model is first held against the
// tool's own trace, access by access. Counters: the tool's and the model's milliseconds,
// `ratio` = tool / model, and the accesses of one run. With LPTBURN_BENCH_BASELINE_DIR
// naming another build's folder, its tool runs in the same loop too (`baseline_ratio`).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench/tool_model.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"

namespace {

using tool_model::Tool;

constexpr uint32_t kChipSize = 32768;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The model's console: a pipe whose reader takes everything at once, as the harness reads
// a tool's.
double ModelSeconds(tool_model::Run run, uint64_t& accesses, int& code) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  std::thread reader([fd = fds[0]] {
    char buf[65536];
    while (read(fd, buf, sizeof buf) > 0) {
    }
  });
  run.console_fd = fds[1];
  auto start = std::chrono::steady_clock::now();
  code = tool_model::RunModel(run, accesses);
  close(fds[1]);
  reader.join();
  double seconds = Seconds(start);
  close(fds[0]);
  return seconds;
}

struct Case {
  Tool tool;
  const char* name;
};

void BM_ToolAgainstModel(benchmark::State& state) {
  static const Case kCases[] = {
      {Tool::kChipchk, "chipchk"}, {Tool::kChipget, "chipget"}, {Tool::kChipput, "chipput"}};
  const Case& c = kCases[state.range(0)];
  state.SetLabel(c.name);
  TempDir dir;
  std::vector<uint8_t> fixture = FixtureBytes(kChipSize);
  std::vector<uint8_t> erased(kChipSize, 0xFF);
  std::string chip_file = dir.File("chip.bin");
  std::string image = dir.File("image.bin");
  ToolRun run{c.name, {}, SimEnv(Sim("27256", chip_file)), std::nullopt};
  run.env["LPTBURN_CLOCK"] = "virtual";
  if (c.tool == Tool::kChipput) {
    WriteFileBytes(image, fixture);
    run.args = {image, "27256"};
  } else if (c.tool == Tool::kChipget) {
    run.args = {image, "27256"};
  } else {
    run.args = {"27256"};
  }
  const std::vector<uint8_t>& start_chip = c.tool == Tool::kChipget ? fixture : erased;
  std::vector<uint8_t> model_chip;
  tool_model::Run model{c.tool, &model_chip,
                        c.tool == Tool::kChipget ? dir.File("model.bin") : image, -1};

  // The same accesses, or the comparison means nothing.
  {
    WriteFileBytes(chip_file, start_chip);
    ToolRun traced = run;
    traced.env["LPTBURN_TRACE"] = dir.File("trace");
    if (RunTool(traced).exit_code != 0) return state.SkipWithError("the tool failed");
    std::vector<tool_model::Access> recorded;
    model_chip = start_chip;
    tool_model::Run checked = model;
    checked.record = &recorded;
    uint64_t accesses = 0;
    int code = 0;
    ModelSeconds(checked, accesses, code);
    long at =
        tool_model::FirstDifference(recorded, tool_model::ReadTraceAccesses(dir.File("trace")));
    if (code != 0 || at >= 0) {
      std::fprintf(stderr, "%s: model exit %d, first difference at access %ld\n", c.name, code, at);
      return state.SkipWithError("the model does not make the tool's accesses");
    }
    state.counters["accesses"] = static_cast<double>(accesses);
  }

  const char* baseline_dir = std::getenv("LPTBURN_BENCH_BASELINE_DIR");
  ToolRun baseline = run;
  if (baseline_dir != nullptr) baseline.binary = std::string(baseline_dir) + "/" + c.name;
  double tool_seconds = 0, model_seconds = 0, baseline_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WriteFileBytes(chip_file, start_chip);
    model_chip = start_chip;
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    if (RunTool(run).exit_code != 0) state.SkipWithError("the tool failed");
    tool_seconds += Seconds(start);
    if (baseline_dir != nullptr) {
      state.PauseTiming();
      WriteFileBytes(chip_file, start_chip);
      state.ResumeTiming();
      start = std::chrono::steady_clock::now();
      if (RunTool(baseline).exit_code != 0) state.SkipWithError("the baseline tool failed");
      baseline_seconds += Seconds(start);
    }
    uint64_t accesses = 0;
    int code = 0;
    model_seconds += ModelSeconds(model, accesses, code);
    if (code != 0) state.SkipWithError("the model failed");
  }
  auto n = static_cast<double>(state.iterations());
  state.counters["tool_ms"] = 1000 * tool_seconds / n;
  state.counters["model_ms"] = 1000 * model_seconds / n;
  state.counters["ratio"] = tool_seconds / model_seconds;
  if (baseline_dir != nullptr) state.counters["baseline_ratio"] = baseline_seconds / model_seconds;
}
BENCHMARK(BM_ToolAgainstModel)
    ->DenseRange(0, 2)
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
