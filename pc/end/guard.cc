// The guard's page and the ends it forces.
#include "pc/end/guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <cstring>
#include <new>
#include <string>

#include "base/monotonic.h"
#include "pc/end/args.h"
#include "pc/end/ending.h"
#include "pc/end/language.h"
#include "pc/end/message.h"
#include "pc/end/standing.h"

namespace guard {

Page* g_page = nullptr;
volatile int g_gone_status = -1;
volatile int g_guardian_still = 0;

namespace {

constexpr uint64_t kNsPerMs = 1000000;

const char* g_missing = nullptr;
int g_missing_error = 0;
bool g_ending = false;
void (*g_wait_action)() = nullptr;
// The guardian's heartbeat as the main flow last saw it move, and when (0: not since the
// voltage went on).
uint64_t g_guardian_beat = 0;
uint64_t g_guardian_seen_ns = 0;
// When the main flow last looked, and the gap between two looks that says it was held.
uint64_t g_last_look_ns = 0;
constexpr uint64_t kHeldMs = kStillLimitMs / 2;

// A main flow that was itself held between two looks (stopped together with the guardian,
// a suspend) saw the guardian's heartbeat stand still only because it was not looking: it
// starts its count again.
void LookAtTheGuardian(Page& page) {
  if (page.armed.load(std::memory_order_relaxed) == 0) {
    g_guardian_seen_ns = 0;
    return;
  }
  uint64_t beat = page.beats[kGuardianBeat].load(std::memory_order_relaxed);
  uint64_t now = base::MonotonicNs();
  bool held = g_guardian_seen_ns != 0 && now - g_last_look_ns >= kHeldMs * kNsPerMs;
  g_last_look_ns = now;
  if (g_guardian_seen_ns == 0 || held || beat != g_guardian_beat) {
    g_guardian_beat = beat;
    g_guardian_seen_ns = now;
  } else if (now - g_guardian_seen_ns >= kStillLimitMs * kNsPerMs) {
    g_guardian_still = 1;
  }
}

std::string HowItEnded(int status) {
  if (WIFSIGNALED(status)) {
    const char* abbrev = sigabbrev_np(WTERMSIG(status));
    if (abbrev != nullptr) return Fill(TrEn("killed by SIG%s"), {abbrev});
    return Fill(TrEn("killed by signal %s"), {std::to_string(WTERMSIG(status))});
  }
  return Fill(TrEn("exit %s"), {std::to_string(WEXITSTATUS(status))});
}

}  // namespace

std::string WhatStoodStill(uint32_t still, const std::string& tool) {
  bool main_flow = (still & (1u << kMainFlowBeat)) != 0;
  bool tick = (still & (1u << kTickBeat)) != 0;
  if (main_flow == tick) return tool;
  return Fill(tick ? TrEn("the tick thread of %s") : TrEn("the main flow of %s"), {tool});
}

Page* MapPage() {
  void* p = mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  return new (p) Page();
}

void Move() {
  Page* page = g_page;
  if (page == nullptr) return;
  std::atomic<uint64_t>& beat = page->beats[t_beat];
  // One writer: a plain store, not a locked add.
  beat.store(beat.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  if (t_beat == kMainFlowBeat) LookAtTheGuardian(*page);
}

void InWait() {
  Move();
  if (g_wait_action != nullptr) g_wait_action();
}

void SetWaitAction(void (*action)()) { g_wait_action = action; }

void NoteGone(int status) { g_gone_status = status; }

void EndForLapse() {
  // The safe end itself writes to the console no more, but a step of it could: once.
  if (g_ending) EndProcess(exit_code::kChipFailed);
  g_ending = true;
  bool powered = ProgrammerPowered();
  bool acted = Acted();
  int status = g_gone_status;
  RunSafeEndHook();
  std::string name(ProgramName());
  if (acted) {
    PlatformMessage(Fill(TrEn("guardian: the programmer was made safe while %s stood still "
                              "(stopped or held); the chip may be partly programmed"),
                         {WhatStoodStill(g_page->still.load(), name)}));
    EndProcess(exit_code::kChipFailed);
  }
  std::string partly = powered ? TrEn("; the chip may be partly programmed") : std::string();
  if (status == -1) {
    PlatformMessage(Fill(TrEn("guardian: the guardian process stood still for %s ms (stopped or "
                              "held); %s stopped the run with the programmer made safe%s"),
                         {std::to_string(kStillLimitMs), name, partly}));
  } else {
    PlatformMessage(Fill(TrEn("guardian: the guardian process ended (%s); %s stopped the run with "
                              "the programmer made safe%s"),
                         {HowItEnded(status), name, partly}));
  }
  standing::Tell();
  EndProcess(exit_code::kChipFailed);
}

void NoteMissingHelper(const char* what, int error) {
  if (g_missing != nullptr) return;
  // Only the pointer is kept, so the text must outlive the call.
  g_missing = what;
  g_missing_error = error;
}

void EndIfHelperMissing() {
  if (g_missing == nullptr) return;
  PlatformMessage(Fill(TrEn("cannot start %s: %s; the programming voltage stays off"),
                       {Tr(g_missing), std::strerror(g_missing_error)}));
  EndProcess(exit_code::kOsError);
}

}  // namespace guard
