// Process end.
#include "pc/end/ending.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/shell_word.h"
#include "pc/end/args.h"
#include "pc/end/charset.h"
#include "pc/end/source_files.h"

namespace {

constexpr int kMaxEndSteps = 8;

// 0 nothing pending, kUserBreak the user break, else the signal that asked for the end.
constexpr sig_atomic_t kUserBreak = -1;
volatile sig_atomic_t g_break = 0;
// When the first break or ending signal came (CLOCK_MONOTONIC, ms; 0 for none): every wait
// of the end that follows is over by then plus kBreakEndMs.
volatile int64_t g_break_at_ms = 0;

int64_t NowMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void NoteBreakTime() {
  if (g_break_at_ms == 0) g_break_at_ms = NowMs();
}
void (*g_safe_end)() = nullptr;
std::span<const PortWrite> g_emergency;
void (*g_arm_listener)(std::span<const PortWrite>) = nullptr;
volatile sig_atomic_t g_deferred_stop = 0;
volatile sig_atomic_t g_stop_told = 0;
void (*g_steps[kMaxEndSteps])() = {};
void (*g_console_finish)() = nullptr;
void (*g_end_report)() = nullptr;

void FinishConsole() {
  if (g_console_finish != nullptr) g_console_finish();
}
int g_step_count = 0;
int g_ending_code = -1;
std::string g_explanation;
bool g_console_gone = false;
std::string (*g_standing_line)() = nullptr;

}  // namespace

void SetSafeEndHook(void (*hook)(), std::span<const PortWrite> emergency) {
  g_safe_end = hook;
  g_emergency = hook != nullptr ? emergency : std::span<const PortWrite>();
  if (g_arm_listener != nullptr) g_arm_listener(g_emergency);
}

std::span<const PortWrite> EmergencyWrites() { return g_emergency; }

void SetArmListener(void (*listener)(std::span<const PortWrite> emergency)) {
  g_arm_listener = listener;
}

void DeferStop(int signal) { g_deferred_stop = signal; }

int TakeDeferredStop() {
  int signal = g_deferred_stop;
  g_deferred_stop = 0;
  g_stop_told = 0;
  return signal;
}

bool TakeStopToTell() {
  if (g_deferred_stop == 0 || g_stop_told != 0) return false;
  g_stop_told = 1;
  return true;
}

void RunSafeEndHook() {
  if (void (*hook)() = g_safe_end) {
    // Cleared first: an error stop inside the hook must not run it again.
    g_safe_end = nullptr;
    hook();
    g_emergency = {};
    if (g_arm_listener != nullptr) g_arm_listener(g_emergency);
  }
}

void SetConsoleFinish(void (*finish)()) { g_console_finish = finish; }

void SetEndReport(void (*report)()) { g_end_report = report; }

void OnEveryEnd(void (*step)()) {
  for (int i = 0; i < g_step_count; ++i) {
    if (g_steps[i] == step) return;
  }
  if (g_step_count < kMaxEndSteps) g_steps[g_step_count++] = step;
}

bool ProgrammerPowered() { return g_safe_end != nullptr && !g_emergency.empty(); }

namespace {

void RunEndSteps() {
  RunSafeEndHook();
  FinishConsole();
  for (int i = g_step_count - 1; i >= 0; --i) g_steps[i]();
  if (g_end_report != nullptr) g_end_report();
}

}  // namespace

int EndingCode() { return g_ending_code; }

void EndProcess(uint8_t code) {
  g_ending_code = code;
  RunEndSteps();
  _exit(code);
}

void EndBySignal(int signal) {
  g_ending_code = 128 + signal;
  RunEndSteps();
  DieOfSignal(signal);
}

void DieOfSignal(int signal) {
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signal, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);
}

std::string FormatErrorReport(uint16_t number, const SourcePlace& where) {
  char text[64];
  snprintf(text, sizeof text, "Runtime error %03u at %04X:%04X.\r\n", number,
           SourceFileNumber(where.file), static_cast<unsigned>(where.line & 0xFFFF));
  return text;
}

void ExplainErrorStop(std::string_view explanation) { g_explanation = explanation; }

void NoteConsoleGone() { g_console_gone = true; }

void SetStandingLine(std::string (*standing)()) { g_standing_line = standing; }

std::string PlatformLine(std::string_view text) {
  // Paths and values in the text come from the user; the message stays one line, and no
  // byte of it reaches the terminal as a control.
  std::string line(ProgramName());
  line += ": ";
  for (char c : text) line += (c == '\n' || c == '\r') ? '?' : c;
  line = base::WithoutControls(line) + "\n";
  // The English lines are the console's too: in its character set, by the same rule.
  return charset::ToConsole(line);
}

void ErrorStop(uint16_t number, SourcePlace where) {
  g_ending_code = number;
  RunSafeEndHook();
  // What the console showed before the stop comes before the report.
  FinishConsole();
  std::string report = FormatErrorReport(number, where);
  // Without a console the report is all the user sees: where the chip stands goes with it.
  if (g_console_gone && g_standing_line != nullptr) {
    if (std::string standing = g_standing_line(); !standing.empty()) {
      report += PlatformLine(standing);
    }
  }
  WriteAllUnlessBreak(1, report);
  // Last of all: the console's own text still on its way (a progress field) goes out in the
  // end steps, and the line that explains the stop comes after it. After the safe end, a
  // console nobody reads may hold the tool here, never the voltage.
  RunEndSteps();
  if (!g_explanation.empty()) WriteAllUnlessBreak(2, PlatformLine(g_explanation));
  _exit(static_cast<uint8_t>(number));
}

bool BreakPending() { return g_break != 0; }
int PendingEndSignal() { return g_break > 0 ? g_break : 0; }
void ClearBreak() { g_break = 0; }
void MarkBreak() {
  NoteBreakTime();
  // An ending signal already pending keeps its own, stronger end.
  if (g_break == 0) g_break = kUserBreak;
}
void MarkEndingSignal(int signal) {
  NoteBreakTime();
  g_break = signal;
}

int EndWaitMs(int wanted_ms) {
  if (g_break_at_ms == 0) return wanted_ms;
  int64_t left = g_break_at_ms + kBreakEndMs - NowMs();
  return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(wanted_ms, left)));
}

void ForgetBreakTimeForTesting() { g_break_at_ms = 0; }

void BlockSignalsForHelperThread(sigset_t* saved) {
  sigset_t blocked;
  sigfillset(&blocked);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&blocked, fault);
  pthread_sigmask(SIG_BLOCK, &blocked, saved);
}
