// What keeps the programming voltage covered: the page the tool shares with its guardian
// process, and the ends the guard can force on a run. The guardian acts on the page, the
// ppdev port reads it at every access and the console after every write, so it sits below
// both of them.
//
// No guardian, no voltage: a helper the run needs (the guardian, the tick thread, the
// trace writer) that could not start ends the tool before its prompt, with the programmer
// in its waiting state; a guardian that acted or died ends the run at the next console
// write, and once it acted the tool never writes to the port again.
#pragma once

#include <atomic>
#include <cstdint>

namespace guard {

inline constexpr uint32_t kMaxWrites = 32;

struct Page {
  // 1 while the voltage is on: the guardian is to write the sequence below if the tool
  // cannot.
  std::atomic<uint32_t> armed;
  // Set by the guardian before its first write. From then on the port is the guardian's:
  // whatever the tool would write next could undo the safe state.
  std::atomic<uint32_t> acted;
  // Advanced by the tool once each port write has landed; a tool that moved it within the
  // limit is not stopped for good, however its state read. Moving after the guardian acted,
  // it tells of a write that was under way at the stop and landed after the safe sequence.
  std::atomic<uint64_t> heartbeat;
  std::atomic<uint32_t> port;  // 0 LPT1, 1 LPT2
  std::atomic<uint32_t> count;
  uint8_t reg[kMaxWrites];
  uint8_t value[kMaxWrites];
};

// The page of this run, null until a guardian was started.
extern Page* g_page;
// The guardian's wait status once it ended, -1 while it runs.
extern volatile int g_gone_status;

// A shared page for a guardian about to be forked; null when none can be mapped (errno).
Page* MapPage();

// True once the guardian has acted or ended: the run is over.
inline bool Lapsed() {
  Page* page = g_page;
  return g_gone_status != -1 || (page != nullptr && page->acted.load(std::memory_order_acquire));
}
inline bool Acted() {
  Page* page = g_page;
  return page != nullptr && page->acted.load(std::memory_order_acquire) != 0;
}

// Async-signal-safe: the guardian ended with wait status `status`.
void NoteGone(int status);

// The end of a lapsed run: the safe end (its port writes refused when the guardian acted),
// one line saying what happened, exit 1.
[[noreturn]] void EndForLapse();

// A helper that could not start, and why (an errno); the first one noted is the one said.
void NoteMissingHelper(const char* what, int error);
bool HelperMissing();
// Says which helper could not start and why, and ends with exit_code::kOsError; nothing
// when every helper runs.
void EndIfHelperMissing();

}  // namespace guard
