// The in-process pass fixture.
#include "tests/support/pass_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include "core/frame.h"
#include "pc/dos/console.h"
#include "pc/machine/io_bus.h"
#include "tests/support/tool_state.h"

namespace {

std::string FileText(const std::string& path) {
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  return {bytes.begin(), bytes.end()};
}

}  // namespace

PassFixture::PassFixture() {
  ResetStandInPc();
  ResetToolState();
  console_fd_ = open(dir.File("console").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  console::SetFdForTesting(console_fd_);
  saved_stderr_ = dup(2);
  int told = open(dir.File("told").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(told, 2);
  // Descriptor 2 now refers to the same open file, so this one is no longer needed.
  close(told);
  // No keyboard: standard input at its end answers a prompt at once, as in a script.
  saved_stdin_ = dup(0);
  int none = open("/dev/null", O_RDONLY);
  dup2(none, 0);
  close(none);
}

PassFixture::~PassFixture() {
  // The console moves back to descriptor 2 before console_fd_ is closed, so it is never left with
  // a closed descriptor.
  console::SetFdForTesting(2);
  dup2(saved_stderr_, 2);
  close(saved_stderr_);
  dup2(saved_stdin_, 0);
  close(saved_stdin_);
  close(console_fd_);
  ResetStandInPc();
  ResetToolState();
}

const SimProgrammer* PassFixture::Attach(ToolKind tool, const char* type,
                                         const std::vector<uint8_t>& chip,
                                         const std::string& sim_options) {
  WriteFileBytes(dir.File("chip.bin"), chip);
  std::string error;
  bool busy = false;
  auto sim =
      OpenSimProgrammer(std::string(type) + ":" + dir.File("chip.bin") + sim_options, error, busy);
  if (!sim) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  // Taken before the move, which leaves sim empty.
  const SimProgrammer* port = sim.get();
  bus::Attach(0, std::move(sim));
  ProgrammerPort = kLpt1Base;
  ThisTool = tool;
  UseChipType(*FindChipType(type));
  return port;
}

std::vector<uint8_t> PassFixture::ChipAfter() {
  // Detaching comes before the read, so a pass run after this call finds no simulator at LPT1.
  bus::DetachAll();
  return ReadFileBytes(dir.File("chip.bin"));
}

std::string PassFixture::Console() {
  console::Flush();
  return FileText(dir.File("console"));
}

void PassFixture::ExpectTold(const std::string& part) {
  std::string told = FileText(dir.File("told"));
  if (part.empty()) {
    EXPECT_EQ(told, "");
  } else {
    EXPECT_NE(told.find(part), std::string::npos) << told;
  }
}

void PassFixture::ExpectProgrammerSafe(const SimProgrammer& port) {
  if (port.Unplugged()) return;
  EXPECT_EQ(port.LineLevel(SimProgrammer::kVppN), 1);
  EXPECT_EQ(port.LineLevel(SimProgrammer::kCeN), 1);
  EXPECT_EQ(port.LineLevel(SimProgrammer::kOeN), 1);
}
