// Every way a signal can end chipput, in each phase where the programmer may be powered:
// the last programmer commands and the timer bytes in the trace prove the safe end, and
// the chip file proves the last line's word on where the chip stands.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <regex>

#include "tests/e2e/e2e_util.h"
#include "tests/support/test_names.h"
#include "tests/support/test_support.h"

namespace {

struct SignalClass : NamedRow {
  int signal;
  int exit_code;  // what the shell sees
  bool echo;      // "^C" on the console
};

struct Phase : NamedRow {
  bool at_prompt;
  const char* when;
  int delay_ms;
  bool real_clock;
  bool engine_ran;  // the pulse engine ran: its timer bytes are in the trace
  // The last line, FILE for the image's name; (0x....) the address reached, which the
  // chip's bytes below it must bear out.
  const char* standing;
};

const SignalClass kClasses[] = {
    {"break", SIGTERM, 255, true},
    {"ending", SIGQUIT, 128 + SIGQUIT, false},
    // Sent by another process: nothing is broken, and the end is the orderly one.
    {"crash", SIGSEGV, 128 + SIGSEGV, false},
};

const Phase kPhases[] = {
    {"prompt", true, "[space]\r\n", 100, false, false,
     "stopped before programming: the chip is untouched"},
    // Acted on at once: the voltage's settling second ends early, before the engine starts.
    {"pause", false, "Programiranje...\r\n", 300, true, false,
     "stopped at 0x0000: no byte is programmed and verified by its pulses yet; finish with "
     "chipput --skip-matching FILE 27256"},
    {"programming", false, "Programiranje...\r\n", 1300, true, true,
     "stopped at (0x[0-9A-F]{4}): 0x0000-0x[0-9A-F]{4} are programmed and verified by their "
     "pulses, the rest is not; finish with chipput --skip-matching FILE 27256"},
    {"verify", false, "Verifikacija...\r\n", 0, false, true,
     "stopped (at the start of|in) the verify pass.*: the chip is programmed.*; check (it|the "
     "rest) with chipput --verify-only FILE 27256"},
};

class SafeEndTest : public ::testing::TestWithParam<std::tuple<SignalClass, Phase>> {
 protected:
  TempDir dir_;
};

TEST_P(SafeEndTest, ProgrammerIsSafeAndTheEndIsTheSignals) {
  const auto& [cls, phase] = GetParam();
  WriteFileBytes(dir_.File("image.bin"), FixtureBytes(32768));
  ToolRun run{"chipput", {dir_.File("image.bin"), "27256"}, {}, std::nullopt};
  run.env = SimEnv(Sim("27256", dir_.File("chip.bin")), dir_.File("trace"));
  run.env["LPTBURN_CLOCK"] = phase.real_clock ? "real" : "virtual";
  run.hold_stdin_open = phase.at_prompt;
  run.signal_number = cls.signal;
  run.signal_when = phase.when;
  run.signal_delay_ms = phase.delay_ms;
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, cls.exit_code);
  std::string file = dir_.File("image.bin");
  std::string standing = phase.standing;
  if (size_t at = standing.find("FILE"); at != std::string::npos) standing.replace(at, 4, file);
  // The line comes last, after the "^C" of a break.
  std::smatch said;
  bool told = std::regex_search(r.err, said, std::regex("chipput: " + standing + "\n$"));
  ASSERT_TRUE(told) << r.err.substr(r.err.rfind('\r') + 1);
  EXPECT_EQ(r.err.substr(0, said.position(0)).ends_with("^C\r\n"), cls.echo);
  if (told && said[1].matched && said[1].str().starts_with("0x")) {
    // The bytes below the address reached took, those after it were never pulsed.
    size_t reached = std::stoul(said[1].str(), nullptr, 16);
    std::vector<uint8_t> image = ReadFileBytes(file);
    std::vector<uint8_t> chip = ReadFileBytes(dir_.File("chip.bin"));
    EXPECT_GT(reached, 0u);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + reached, chip.begin()));
    EXPECT_TRUE(
        std::all_of(chip.begin() + reached + 1, chip.end(), [](uint8_t b) { return b == 0xFF; }));
  }
  EXPECT_EQ(r.err.find("Vzami"), std::string::npos);  // it ended where it was
  std::vector<TraceEntry> trace = ReadTrace(dir_.File("trace"));
  std::vector<unsigned> commands = LatchedCommands(trace, 0x378);
  std::vector<unsigned> timer;
  for (const TraceEntry& e : trace) {
    if (e.out && e.port == 0x40) timer.push_back(e.value);
  }
  bool powered = std::find(commands.begin(), commands.end(), 0x06u) != commands.end();
  EXPECT_EQ(powered, std::string(phase.name) != "prompt");
  if (powered) {
    ASSERT_GE(commands.size(), 4u);
    std::vector<unsigned> last(commands.end() - 4, commands.end());
    if (std::string(phase.name) == "verify") {
      // The voltage went off after programming; the verify pass deselects the chip.
      EXPECT_EQ(std::vector<unsigned>(last.begin() + 1, last.end()),
                (std::vector<unsigned>{0x0B, 0x09, 0x0F}));
      EXPECT_FALSE(std::find(commands.rbegin(), commands.rend(), 0x07u) >
                   std::find(commands.rbegin(), commands.rend(), 0x06u));
    } else {
      EXPECT_EQ(last, (std::vector<unsigned>{0x0B, 0x09, 0x07, 0x0F}));
    }
  }
  if (phase.engine_ran) {
    EXPECT_EQ(timer, (std::vector<unsigned>{0x53, 0x02, 0x00, 0x00}));
  } else {
    EXPECT_TRUE(timer.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(ClassesAndPhases, SafeEndTest,
                         ::testing::Combine(::testing::ValuesIn(kClasses),
                                            ::testing::ValuesIn(kPhases)),
                         [](const ::testing::TestParamInfo<std::tuple<SignalClass, Phase>>& row) {
                           return std::string(std::get<0>(row.param).name) + "_" +
                                  std::get<1>(row.param).name;
                         });

}  // namespace
