// Process end.
#include "core/platform/ending.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/platform/source_files.h"

namespace {

// Brings the process to its end and holds the break flag. EndProcess runs the safe-end hook, then
// the registered steps, then exits; ErrorStop runs the hook, writes its report and goes on through
// EndProcess. WriteAll checks the break flag when a signal interrupts it.
constexpr int kMaxEndSteps = 8;

volatile sig_atomic_t g_break = 0;
void (*g_safe_end)() = nullptr;
void (*g_steps[kMaxEndSteps])() = {};
int g_step_count = 0;

}  // namespace

void SetSafeEndHook(void (*hook)()) { g_safe_end = hook; }

void RunSafeEndHook() {
  if (void (*hook)() = g_safe_end) {
    // Cleared first: an error stop inside the hook must not run it again.
    g_safe_end = nullptr;
    hook();
  }
}

void OnEveryEnd(void (*step)()) {
  for (int i = 0; i < g_step_count; ++i) {
    if (g_steps[i] == step) return;
  }
  if (g_step_count < kMaxEndSteps) g_steps[g_step_count++] = step;
}

void EndProcess(uint8_t code) {
  RunSafeEndHook();
  for (int i = g_step_count - 1; i >= 0; --i) g_steps[i]();
  // _exit runs no atexit handlers and flushes no stdio buffers, so such work has to be an end
  // step.
  _exit(code);
}

std::string FormatErrorReport(uint16_t number, const SourcePlace& where) {
  char text[64];
  // The line is printed in hexadecimal: 300 appears as 012C.
  snprintf(text, sizeof text, "Runtime error %03u at %04X:%04X.\r\n", number,
           SourceFileNumber(where.file), static_cast<unsigned>(where.line & 0xFFFF));
  return text;
}

void ErrorStop(uint16_t number, SourcePlace where) {
  RunSafeEndHook();
  WriteAll(1, FormatErrorReport(number, where));
  // The hook is disarmed by now, so EndProcess goes on to the steps.
  EndProcess(static_cast<uint8_t>(number));
}

bool BreakPending() { return g_break != 0; }
void ClearBreak() { g_break = 0; }
void MarkBreak() { g_break = 1; }

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        // A break must be able to end a writer blocked on a full pipe.
        if (BreakPending()) return EINTR;
        continue;
      }
      return errno;
    }
    // write may take only part of the data; the rest goes round again.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}
