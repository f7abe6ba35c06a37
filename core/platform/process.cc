// Start and end of a tool process on Linux.
#include "core/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/platform/args.h"
#include "core/platform/attachments.h"
#include "core/platform/clock.h"
#include "core/platform/console.h"
#include "core/platform/files.h"
#include "core/platform/io_bus.h"
#include "core/platform/keyboard.h"
#include "core/platform/ppdev_port.h"
#include "core/platform/source_files.h"
#include "core/platform/timer.h"
#include "sim/sim_programmer.h"

namespace {

constexpr int kBreakEchoWaitMs = 100;

volatile sig_atomic_t g_break = 0;
void (*g_safe_end)() = nullptr;
std::string g_program = "lptburn";

void OnBreakSignal(int) { g_break = 1; }

// A closed standard descriptor would be handed to the next open file, and console text
// would then land in a chip file. /dev/null read-only keeps the slot: reads see end of
// file (a keystroke), writes fail with EBADF as on a closed descriptor.
void KeepStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int n = open("/dev/null", O_RDONLY);
    if (n >= 0 && n != fd) {
      dup2(n, fd);
      close(n);
    }
  }
}

void InstallSignals() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnBreakSignal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a write blocked on a full pipe must return so the break can end it.
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // Broken pipes and file-size limits become errors of the call, not silent deaths that
  // skip the safe end.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

[[noreturn]] void SetupFailure(const std::string& text, uint8_t code) {
  PlatformMessage(text);
  EndProcess(code);
}

void StartTrace() {
  const char* path = getenv("LPTBURN_TRACE");
  if (path == nullptr || *path == '\0') return;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    SetupFailure(std::string("LPTBURN_TRACE: ") + path + ": " + std::strerror(errno),
                 exit_code::kBadSetup);
  }
  bus::StartTrace(fd);
}

void AttachPorts() {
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

  // Every setting is checked, and the trace opened, before any chip file or port is
  // touched.
  StartTrace();
  std::unique_ptr<LptDevice> devices[2];
  bool real_port = false;
  for (int i = 0; i < 2; ++i) {
    if (att[i].kind != Attachment::Kind::kPpdev) continue;
    struct stat st;
    if (stat(att[i].text.c_str(), &st) != 0 && errno == ENOENT) continue;
    std::string error;
    devices[i] = PpdevPort::Open(att[i].text, error);
    if (!devices[i]) {
      PlatformMessage(att[i].text + ": " + error + " (port taken as absent)");
      continue;
    }
    real_port = true;
  }
  if (real_port && clock_text == "virtual") {
    SetupFailure("LPTBURN_CLOCK: a virtual clock cannot drive a real port", exit_code::kBadSetup);
  }
  bool real = clock_text == "real" || (clock_text.empty() && real_port);
  pcclock::Start(real ? ClockMode::kReal : ClockMode::kVirtual);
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

}  // namespace

void PlatformStart(int argc, char** argv) {
  if (argc > 0 && argv[0] != nullptr) {
    const char* slash = std::strrchr(argv[0], '/');
    g_program = slash != nullptr ? slash + 1 : argv[0];
  }
  KeepStandardDescriptors();
  InstallSignals();
  SetArgs(argc, argv);
  AttachPorts();
  console::Start();
  keyboard::Start();
}

void EndProcess(uint8_t code) {
  if (void (*hook)() = g_safe_end) {
    // Cleared first: an error stop inside the hook must not run it again.
    g_safe_end = nullptr;
    hook();
  }
  timer::StopRealTicks();
  keyboard::Restore();
  files::AbandonUnfinishedSaves();
  bus::DetachAll();
  _exit(code);
}

std::string FormatErrorReport(uint16_t number, const SourcePlace& where) {
  char text[64];
  snprintf(text, sizeof text, "Runtime error %03u at %04X:%04X.\r\n", number,
           SourceFileNumber(where.file), static_cast<unsigned>(where.line & 0xFFFF));
  return text;
}

void ErrorStop(uint16_t number, SourcePlace where) {
  console::WriteAll(1, FormatErrorReport(number, where));
  EndProcess(static_cast<uint8_t>(number));
}

void SetSafeEndHook(void (*hook)()) { g_safe_end = hook; }

bool BreakPending() { return g_break != 0; }

void RequestBreakForTesting() { g_break = 1; }

void ActOnPendingBreak() {
  if (g_break == 0) return;
  g_break = 0;
  keyboard::DiscardWaiting();
  // The console may be a full pipe that will never drain; the echo must not hold up
  // the end.
  struct pollfd p = {console::Fd(), POLLOUT, 0};
  if (poll(&p, 1, kBreakEchoWaitMs) > 0 && (p.revents & POLLOUT) != 0) {
    console::WriteAll(console::Fd(), "^C\r\n");
  }
  EndProcess(exit_code::kBreak);
}

std::string_view ProgramName() { return g_program; }

void PlatformMessage(std::string_view text) {
  // Paths and values in the text come from the user; the message stays one line.
  std::string line = g_program + ": ";
  for (char c : text) line += (c == '\n' || c == '\r') ? '?' : c;
  line += "\n";
  console::WriteAll(2, line);
}
