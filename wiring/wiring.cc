// Wiring from the environment.
#include "wiring/wiring.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/platform/clock.h"
#include "core/platform/console.h"
#include "core/platform/ending.h"
#include "core/platform/guardian.h"
#include "core/platform/io_bus.h"
#include "core/platform/ppdev_port.h"
#include "core/platform/timer.h"
#include "sim/sim_programmer.h"
#include "wiring/attachments.h"

namespace {

[[noreturn]] void SetupFailure(const std::string& text, uint8_t code) {
  PlatformMessage(text);
  EndProcess(code);
}

// Opened before any port or chip file, so a trace that cannot be had stops the tool
// before anything moves; -1 without a trace.
int OpenTrace() {
  const char* path = getenv("LPTBURN_TRACE");
  if (path == nullptr || *path == '\0') return -1;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    SetupFailure(std::string("LPTBURN_TRACE: ") + path + ": " + std::strerror(errno),
                 exit_code::kBadSetup);
  }
  return fd;
}

}  // namespace

void WireUp() {
  const char* names[2] = {"LPTBURN_LPT1", "LPTBURN_LPT2"};
  Attachment att[2];
  for (int i = 0; i < 2; ++i) {
    const char* v = getenv(names[i]);
    std::string value = v != nullptr ? v : DefaultAttachment(i);
    std::string error;
    if (!ParseAttachment(value, att[i], error)) {
      SetupFailure(std::string(names[i]) + ": " + error, exit_code::kBadSetup);
    }
  }
  const char* clock_value = getenv("LPTBURN_CLOCK");
  std::string clock_text = clock_value != nullptr ? clock_value : "";
  if (!clock_text.empty() && clock_text != "virtual" && clock_text != "real") {
    SetupFailure("LPTBURN_CLOCK: '" + clock_text + "' is not virtual or real",
                 exit_code::kBadSetup);
  }

  int trace_fd = OpenTrace();
  std::unique_ptr<IoDevice> devices[2];
  int port_fds[2] = {-1, -1};
  bool real_port = false;
  for (int i = 0; i < 2; ++i) {
    if (att[i].kind != Attachment::Kind::kPpdev) continue;
    struct stat st;
    if (stat(att[i].text.c_str(), &st) != 0 && errno == ENOENT) continue;
    std::string error;
    std::unique_ptr<PpdevPort> port = PpdevPort::Open(att[i].text, error);
    if (!port) {
      PlatformMessage(att[i].text + ": " + error + " (port taken as absent)");
      continue;
    }
    port_fds[i] = port->Fd();
    devices[i] = std::move(port);
    real_port = true;
  }
  if (real_port && clock_text == "virtual") {
    SetupFailure("LPTBURN_CLOCK: a virtual clock cannot drive a real port", exit_code::kBadSetup);
  }
  // Forked while the tool is still one thread, before the tick thread and any chip file.
  guardian::Start(port_fds);
  bool real = clock_text == "real" || (clock_text.empty() && real_port);
  pcclock::Start(real ? ClockMode::kReal : ClockMode::kVirtual);
  if (trace_fd >= 0) bus::StartTrace(trace_fd, getenv("LPTBURN_TRACE"), real);
  timer::Reset();
  if (real) timer::StartRealTicks();

  for (int i = 0; i < 2; ++i) {
    if (att[i].kind == Attachment::Kind::kEmpty) devices[i] = std::make_unique<EmptyPort>();
    if (att[i].kind == Attachment::Kind::kSim) {
      std::string error;
      bool busy = false;
      devices[i] = OpenSimProgrammer(att[i].text, error, busy);
      if (!devices[i]) {
        SetupFailure(std::string(names[i]) + ": " + error,
                     busy ? exit_code::kChipFileBusy : exit_code::kBadSetup);
      }
    }
    if (devices[i]) bus::Attach(i, std::move(devices[i]));
  }
}
