// The guard's page and the ends it forces.
#include "pc/end/guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <cstring>
#include <new>
#include <string>

#include "pc/end/args.h"
#include "pc/end/ending.h"
#include "pc/end/message.h"

namespace guard {

// Notes what goes wrong with the guardian or another helper, and turns it into an orderly end of
// the run. NoteGone and NoteMissingHelper only store a fact; EndForLapse and EndIfHelperMissing
// act on it later, printing one line before EndProcess. MapPage has to come before the fork, since
// the mapping reaches the child by inheritance.
Page* g_page = nullptr;
volatile int g_gone_status = -1;

namespace {

const char* g_missing = nullptr;
int g_missing_error = 0;
bool g_ending = false;

std::string HowItEnded(int status) {
  if (WIFSIGNALED(status)) {
    // Signal 9 reads as SIGKILL; a real-time signal has no abbreviation and falls back to its
    // number.
    const char* abbrev = sigabbrev_np(WTERMSIG(status));
    if (abbrev != nullptr) return std::string("killed by SIG") + abbrev;
    return "killed by signal " + std::to_string(WTERMSIG(status));
  }
  return "exit " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

Page* MapPage() {
  void* p = mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  return new (p) Page();
}

void NoteGone(int status) { g_gone_status = status; }

void EndForLapse() {
  // The safe end itself writes to the console no more, but a step of it could: once.
  if (g_ending) EndProcess(exit_code::kChipFailed);
  g_ending = true;
  // Read before RunSafeEndHook, which disarms the hook: afterwards this would be false and the
  // message would lose its chip warning.
  bool powered = ProgrammerPowered();
  bool acted = Acted();
  int status = g_gone_status;
  RunSafeEndHook();
  std::string name(ProgramName());
  if (acted) {
    PlatformMessage("guardian: the programmer was made safe while " + name +
                    " was stopped; the chip may be partly programmed");
  } else {
    PlatformMessage("guardian: the guardian process ended (" + HowItEnded(status) + "); " + name +
                    " stopped the run with the programmer made safe" +
                    (powered ? "; the chip may be partly programmed" : ""));
  }
  EndProcess(exit_code::kChipFailed);
}

void NoteMissingHelper(const char* what, int error) {
  if (g_missing != nullptr) return;
  // Only the pointer is kept, so the text must outlive the call.
  g_missing = what;
  g_missing_error = error;
}

bool HelperMissing() { return g_missing != nullptr; }

void EndIfHelperMissing() {
  if (g_missing == nullptr) return;
  PlatformMessage(std::string("cannot start ") + g_missing + ": " + std::strerror(g_missing_error) +
                  "; the programming voltage stays off");
  EndProcess(exit_code::kOsError);
}

}  // namespace guard
