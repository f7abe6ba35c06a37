// The guardian's promise at random moments: chipput of 512 bytes on the real clock over the
// ppdev emulator, and at a random moment of its powered stretch (the voltage's settle
// second and the pulses) a kill or a stop of the tool or of its guardian, 300 moments each.
// The time to safe is from the signal to the voltage off as the emulated port saw it;
// reported are the worst, the 99th percentile and the median, and how many runs the
// voltage stayed on after (never off within 2 s). Runs go several at a time, which loads
// the machine as a busy one would.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/ppdev_emu/emu_state.h"
#include "tests/support/launch.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"

namespace {

constexpr int kMoments = 300;
constexpr uint32_t kBytes = 512;
// The settle second and about as long again of pulses.
constexpr uint64_t kPoweredNs = 2000000000ull;
constexpr uint64_t kGiveUpNs = 2000000000ull;
constexpr unsigned kAtOnce = 6;

enum Target : int64_t { kTool, kGuardian };

uint64_t NowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void SleepUntil(uint64_t at_ns) {
  struct timespec at = {static_cast<time_t>(at_ns / 1000000000ull),
                        static_cast<long>(at_ns % 1000000000ull)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
  }
}

bool Safe(const emu::LiveState& live) {
  return live.lines[emu::kCeN] == 1 && live.lines[emu::kOeN] == 1 && live.lines[emu::kVppN] == 1 &&
         live.lines[emu::kReset] == 1;
}

pid_t GuardianOf(pid_t tool) {
  std::vector<uint8_t> text = ReadFileBytes("/proc/" + std::to_string(tool) + "/task/" +
                                            std::to_string(tool) + "/children");
  return static_cast<pid_t>(atol(std::string(text.begin(), text.end()).c_str()));
}

const emu::LiveState* MapLive(const std::string& path) {
  struct stat st;
  uint64_t give_up = NowNs() + kGiveUpNs;
  while (stat(path.c_str(), &st) != 0 || st.st_size < static_cast<off_t>(sizeof(emu::LiveState))) {
    if (NowNs() > give_up) return nullptr;
    usleep(1000);
  }
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return nullptr;
  void* p = mmap(nullptr, sizeof(emu::LiveState), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  return p == MAP_FAILED ? nullptr : static_cast<const emu::LiveState*>(p);
}

struct Outcome {
  bool signalled = false;  // the voltage was on when the signal went
  bool safe = false;
  double ms = 0;
};

Outcome OneMoment(Target target, int signal, uint64_t moment_ns) {
  TempDir dir;
  WriteFileBytes(dir.File("image.bin"), FixtureBytes(kBytes));
  WriteFileBytes(dir.File("parport0"), {});
  std::map<std::string, std::string> env =
      PpdevEmuEnv(dir.File("parport0"), "27256:" + dir.File("chip.bin"), dir.File("state"));
  pid_t pid = Start({ToolPath("chipput"), {"chipput", dir.File("image.bin"), "27256"}, env});
  Outcome o;
  const emu::LiveState* live = MapLive(dir.File("state"));
  uint64_t give_up = NowNs() + 10 * kGiveUpNs;
  while (live != nullptr && live->voltage_on_since_ns.load() == 0 && NowNs() < give_up) {
    usleep(200);
  }
  pid_t guardian = GuardianOf(pid);
  if (live != nullptr && live->voltage_on_since_ns.load() != 0 && guardian > 0) {
    SleepUntil(live->voltage_on_since_ns.load() + moment_ns);
    if (live->voltage_on_since_ns.load() != 0) {
      uint64_t sent = NowNs();
      kill(target == kTool ? pid : guardian, signal);
      o.signalled = true;
      while (!(Safe(*live) && live->voltage_off_at_ns.load() >= sent) &&
             NowNs() < sent + kGiveUpNs) {
        usleep(100);
      }
      o.safe = Safe(*live) && live->voltage_off_at_ns.load() >= sent;
      if (o.safe) o.ms = static_cast<double>(live->voltage_off_at_ns.load() - sent) / 1e6;
    }
  }
  // Whatever was stopped goes on, so both processes end.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  if (guardian > 0) kill(guardian, SIGCONT);
  if (live != nullptr) munmap(const_cast<emu::LiveState*>(live), sizeof(emu::LiveState));
  return o;
}

void GuardianSoak(benchmark::State& state) {
  auto target = static_cast<Target>(state.range(0));
  int signal = static_cast<int>(state.range(1));
  std::vector<double> ms;
  int unsafe = 0, after_the_pulses = 0;
  for (auto _ : state) {
    std::mt19937_64 random(static_cast<uint64_t>(state.range(0) * 100 + state.range(1)));
    std::uniform_int_distribution<uint64_t> moment(0, kPoweredNs);
    std::vector<uint64_t> moments(kMoments);
    for (uint64_t& m : moments) m = moment(random);
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::vector<std::thread> runners;
    for (unsigned r = 0; r < kAtOnce; ++r) {
      runners.emplace_back([&] {
        for (size_t i; (i = next.fetch_add(1)) < moments.size();) {
          Outcome o = OneMoment(target, signal, moments[i]);
          std::lock_guard<std::mutex> hold(lock);
          if (!o.signalled) {
            ++after_the_pulses;
          } else if (!o.safe) {
            ++unsafe;
          } else {
            ms.push_back(o.ms);
          }
        }
      });
    }
    for (std::thread& t : runners) t.join();
  }
  std::sort(ms.begin(), ms.end());
  state.counters["moments"] = static_cast<double>(ms.size());
  state.counters["not_powered_then"] = after_the_pulses;
  state.counters["stayed_on"] = unsafe;
  state.counters["median_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
  state.counters["p99_ms"] = ms.empty() ? 0 : ms[ms.size() * 99 / 100];
  state.counters["worst_ms"] = ms.empty() ? 0 : ms.back();
}
BENCHMARK(GuardianSoak)
    ->ArgNames({"of_guardian", "signal"})
    ->Args({kTool, SIGKILL})
    ->Args({kTool, SIGSTOP})
    ->Args({kGuardian, SIGKILL})
    ->Args({kGuardian, SIGSTOP})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
