// The event stream as a program follows it: a good run, a failed one, a break and a batch,
// each checked against the installed schema by the front-end script in tests/events, that
// script following a run live through a FIFO, and a reader that stops reading while the
// voltage is on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_util.h"
#include "tests/support/test_support.h"

namespace {

const std::string kSchema = std::string(LPTBURN_SOURCE_DIR) + "/doc/lptburn-events.schema.json";
const std::string kFollower = std::string(LPTBURN_SOURCE_DIR) + "/tests/events/follow_events";
constexpr int kPipePage = 4096;

// What the front-end said of the stream at `path`, and how it ended.
struct Followed {
  int exit_code = -1;
  std::string said;
};

Followed Follow(const std::string& path, const std::string& out) {
  Launch launch{"/usr/bin/python3", {"python3", kFollower, kSchema, path, "30"}, {}};
  launch.out = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  launch.err = launch.out;
  pid_t pid = Start(launch);
  close(launch.out);
  Followed f;
  f.exit_code = WaitExitCode(pid);
  std::ifstream said(out);
  std::stringstream text;
  text << said.rdbuf();
  f.said = text.str();
  return f;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The number after "name": in an event's line.
uint64_t Figure(const std::string& line, const std::string& name) {
  size_t at = line.find("\"" + name + "\":");
  return at == std::string::npos ? 0 : std::stoull(line.substr(at + name.size() + 3));
}

int Count(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const std::string& line : lines) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("/usr/bin/python3 -c 'import jsonschema' 2>/dev/null") != 0) {
      GTEST_SKIP() << "python3-jsonschema is missing: scripts/deps --tests installs it";
    }
    WriteFileBytes(image_, FixtureBytes(2048));
  }
  ToolRun Put(const std::string& options, std::vector<std::string> args = {}) {
    args.insert(args.begin(), "--events=" + events_);
    args.insert(args.end(), {image_, "2764"});
    return ToolRun{"chipput", args, SimEnv(Sim("2764", dir_.File("chip.bin"), options)),
                   std::nullopt};
  }
  TempDir dir_;
  const std::string image_ = dir_.File("image.bin");
  const std::string events_ = dir_.File("events.jsonl");
};

TEST_F(EventsTest, GoodRunFitsTheSchemaAndSaysEachPass) {
  ToolResult r = RunTool(Put(""));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Followed f = Follow(events_, dir_.File("said"));
  EXPECT_EQ(f.exit_code, 0) << f.said;
  EXPECT_EQ(f.said,
            "chipput 2764 on LPT1\nprogram ok at 2048\nverify ok at 2048\n"
            "end succeeded 0 dropped 0\n");
  std::vector<std::string> lines = Lines(events_);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("\"image\":\"" + image_ + "\",\"size\":2048"), std::string::npos);
  // Ten a second of the run's clock at most, and each pass's last.
  int progress = Count(lines, "\"event\":\"progress\"");
  EXPECT_GE(progress, 4);
  EXPECT_LE(progress, 2 + 10 * 9);
  EXPECT_EQ(Count(lines, "\"address\":2048,\"total\":2048,\"percent\":100"), 2);
  // The schedule's estimate against when the programming pass did end, within a fifth.
  uint64_t end_ms = 0;
  for (const std::string& line : lines) {
    if (line.find("\"pass_end\"") != std::string::npos &&
        line.find("\"program\"") != std::string::npos) {
      end_ms = Figure(line, "time_ms");
    }
  }
  ASSERT_GT(end_ms, 0u);
  int estimates = 0;
  for (const std::string& line : lines) {
    if (line.find("\"progress\"") == std::string::npos ||
        line.find("\"program\"") == std::string::npos) {
      continue;
    }
    double left = static_cast<double>(end_ms - Figure(line, "time_ms"));
    double estimate = static_cast<double>(Figure(line, "remaining_ms"));
    EXPECT_NEAR(estimate, left, left / 5 + 2) << line;
    ++estimates;
  }
  EXPECT_GE(estimates, 10);
}

TEST_F(EventsTest, FailedRunTellsWhereAndWhatItPointsAt) {
  ToolResult r = RunTool(Put("stuck=0x0100"));
  ASSERT_EQ(r.exit_code, 1) << r.err;
  Followed f = Follow(events_, dir_.File("said"));
  EXPECT_EQ(f.exit_code, 0) << f.said;
  EXPECT_NE(f.said.find("failure in programming at 256: "), std::string::npos) << f.said;
  EXPECT_NE(f.said.find("program failed at 256\nend chip-failed 1"), std::string::npos) << f.said;
}

TEST_F(EventsTest, BreakEndsTheStreamWithWhereTheChipStands) {
  // On the real clock, so the break comes while the bytes are programmed.
  ToolRun run = Put("");
  run.env["LPTBURN_CLOCK"] = "real";
  run.signal_number = SIGINT;
  run.signal_when = "Programiranje...";
  run.signal_delay_ms = 1500;
  ToolResult r = RunTool(run);
  ASSERT_EQ(r.exit_code, 255) << r.err;
  Followed f = Follow(events_, dir_.File("said"));
  EXPECT_EQ(f.exit_code, 0) << f.said;
  EXPECT_NE(f.said.find("standing: stopped at 0x"), std::string::npos) << f.said;
  EXPECT_NE(f.said.find("end break 255"), std::string::npos) << f.said;
}

TEST_F(EventsTest, BatchNumbersEachChipsEvents) {
  ToolRun run = Put("", {"--repeat=2"});
  run.env = SimEnv(Sim("2764", dir_.File("chip%N.bin"), "stuck=0x0010@2"));
  run.answers = {{.when = "Vstavi EPROM", .nth = 1}, {.when = "Vstavi EPROM", .nth = 2}};
  ToolResult r = RunTool(run);
  ASSERT_EQ(r.exit_code, 1) << r.err;
  Followed f = Follow(events_, dir_.File("said"));
  EXPECT_EQ(f.exit_code, 0) << f.said;
  EXPECT_NE(f.said.find("chip 1: program ok at 2048\nchip 1: verify ok at 2048\nchip 1 ok\n"),
            std::string::npos)
      << f.said;
  EXPECT_NE(f.said.find("chip 2: failure in programming at 16: "), std::string::npos) << f.said;
  EXPECT_NE(f.said.find("chip 2 failed\nend chip-failed 1"), std::string::npos) << f.said;
  // From the first prompt on, every event names its chip.
  std::vector<std::string> lines = Lines(events_);
  size_t first = 0;
  while (first < lines.size() && lines[first].find("\"prompt\"") == std::string::npos) ++first;
  ASSERT_LT(first, lines.size());
  for (size_t i = first; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find("\"chip\":"), std::string::npos) << lines[i];
  }
  EXPECT_EQ(Count(lines, "\"event\":\"prompt\""), 2);
}

// A front-end that reads as the run goes: a FIFO it opened first, followed to the end.
TEST_F(EventsTest, FrontEndFollowsALiveRunToItsEnd) {
  const std::string fifo = dir_.File("events.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<int> followed{-1};
  Followed f;
  std::thread follower([&] {
    f = Follow(fifo, dir_.File("said"));
    followed = f.exit_code;
  });
  ToolRun run = Put("");
  run.args[0] = "--events=" + fifo;
  ToolResult r = RunTool(run);
  follower.join();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(followed, 0) << f.said;
  EXPECT_NE(f.said.find("verify ok at 2048\nend succeeded 0 dropped 0"), std::string::npos)
      << f.said;
}

// A reader that stops reading while the voltage is on: the pulses keep their schedule (the
// trace is that of a run without events, access for access and moment for moment), the
// progress events that found no room are dropped and counted, and the rest arrive.
TEST_F(EventsTest, ReaderThatStopsNeverHoldsTheVoltage) {
  ToolRun plain{"chipput",
                {image_, "2764"},
                SimEnv(Sim("2764", dir_.File("plain.bin")), dir_.File("plain.trace")),
                std::nullopt};
  ASSERT_EQ(RunTool(plain).exit_code, 0);

  const std::string fifo = dir_.File("events.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(fcntl(reader, F_SETPIPE_SZ, kPipePage), kPipePage);
  std::string got;
  std::thread drain;
  ToolRun run{"chipput",
              {"--events=" + fifo, image_, "2764"},
              SimEnv(Sim("2764", dir_.File("chip.bin")), dir_.File("events.trace")),
              std::nullopt};
  // Nothing is read from the voltage's start until the chip holds its last byte: once the
  // voltage is off the tool waits for its reader, for a while.
  const std::vector<uint8_t> image = FixtureBytes(2048);
  const std::string chip = dir_.File("chip.bin");
  run.answers = {{.when = "Vstavi EPROM"},
                 {.when = "Programiranje...",
                  .act =
                      [&] {
                        drain = std::thread([&] {
                          for (std::vector<uint8_t> now = ReadFileBytes(chip);
                               now.size() < image.size() || now[image.size() - 1] != image.back();
                               now = ReadFileBytes(chip)) {
                            usleep(2000);
                          }
                          char buf[4096];
                          for (;;) {
                            ssize_t n = read(reader, buf, sizeof buf);
                            if (n > 0) {
                              got.append(buf, static_cast<size_t>(n));
                              if (got.find("\"event\":\"end\"") != std::string::npos) return;
                            } else {
                              usleep(1000);
                            }
                          }
                        });
                      },
                  .keys = ""}};
  ToolResult r = RunTool(run);
  if (drain.joinable()) drain.join();
  close(reader);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<TraceEntry> with = ReadTrace(dir_.File("events.trace"));
  std::vector<TraceEntry> without = ReadTrace(dir_.File("plain.trace"));
  ASSERT_EQ(with.size(), without.size());
  for (size_t i = 0; i < with.size(); ++i) {
    ASSERT_EQ(with[i].us, without[i].us) << i;
    ASSERT_EQ(with[i].port, without[i].port) << i;
    ASSERT_EQ(with[i].value, without[i].value) << i;
  }
  size_t end = got.find("\"event\":\"end\"");
  ASSERT_NE(end, std::string::npos) << got.substr(0, 400);
  size_t dropped = got.find("\"progress_dropped\":", end);
  ASSERT_NE(dropped, std::string::npos);
  EXPECT_GT(std::stoul(got.substr(dropped + 19)), 0u) << got.substr(end);
  // What no room could not drop: each pass's last progress, its end.
  EXPECT_NE(got.find("\"pass\":\"program\",\"result\":\"ok\""), std::string::npos);
  EXPECT_NE(got.find("\"pass\":\"program\",\"address\":2048"), std::string::npos);
}

// A reader that never reads again holds the run, the voltage off, no longer than any
// output may: the stream ends, the run goes on to its own end, and that end names it.
TEST_F(EventsTest, ReaderThatNeverReadsAgainEndsTheStreamNotTheRun) {
  const std::string fifo = dir_.File("events.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(fcntl(reader, F_SETPIPE_SZ, kPipePage), kPipePage);
  ToolRun run = Put("");
  run.args[0] = "--events=" + fifo;
  ToolResult r = RunTool(run);
  close(reader);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Vzami EPROM iz programatorja."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("chipput: --events=" + fifo +
                       " stopped taking bytes; the tool did not wait for it\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
