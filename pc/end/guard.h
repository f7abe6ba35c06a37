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
#include <string>

namespace guard {

inline constexpr uint32_t kMaxWrites = 32;
// With the voltage on, each heartbeat moves at least this often; the one that stands
// still for kStillLimitMs is a process or thread that no longer moves, whatever the
// cause (stopped, frozen by a cgroup, held by a debugger, hung).
inline constexpr int kBeatPeriodMs = 10;
inline constexpr int kStillLimitMs = 100;
// How long arming waits for the guardian's and the tick thread's heartbeats to move before
// it refuses.
inline constexpr int kArmWaitMs = 50;

// Whose heartbeat: each has one writer, which moves it by a plain store.
enum Beat : uint32_t { kMainFlowBeat, kTickBeat, kGuardianBeat, kBeats };

struct Page {
  // 1 while the voltage is on: the guardian is to write the sequence below if the tool
  // cannot.
  std::atomic<uint32_t> armed;
  // Set by the guardian before its first write. From then on the port is the guardian's:
  // whatever the tool would write next could undo the safe state.
  std::atomic<uint32_t> acted;
  // Advanced by the tool once each port write has landed. Moving after the guardian acted,
  // it tells of a write that was under way at the stop and landed after the safe sequence.
  std::atomic<uint64_t> landed;
  // Counters, moved by the main flow (its port writes and waits), the tick routine (every
  // look of the tick thread) and the guardian (every look of its own).
  std::atomic<uint64_t> beats[kBeats];
  // 1 while the tick thread runs: only then is its heartbeat watched.
  std::atomic<uint32_t> ticking;
  // Set by the guardian before `acted`: the heartbeats that stood still (1 << Beat), for the
  // tool's line to name what stopped moving.
  std::atomic<uint32_t> still;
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

// Set by the main flow when the guardian's heartbeat stood still for kStillLimitMs with
// the voltage on: a guardian stopped or held could not cover the tool.
extern volatile int g_guardian_still;

// True once the guardian has acted, ended or stood still: the run is over.
inline bool Lapsed() {
  Page* page = g_page;
  return g_gone_status != -1 || g_guardian_still != 0 ||
         (page != nullptr && page->acted.load(std::memory_order_acquire));
}
inline bool Acted() {
  Page* page = g_page;
  return page != nullptr && page->acted.load(std::memory_order_acquire) != 0;
}
// True while the voltage is on with a guardian watching the heartbeats.
inline bool Watched() {
  Page* page = g_page;
  return page != nullptr && page->armed.load(std::memory_order_relaxed) != 0;
}

// The heartbeat the calling thread moves: the main flow's, unless the thread said otherwise
// (the tick thread, at its start).
inline thread_local Beat t_beat = kMainFlowBeat;

// Moves the calling thread's heartbeat: no system call, so it can go with every port write.
// The main flow then looks at the guardian's too, with the voltage on.
void Move();

// A wait of the main flow on the real clock calls this at least every kBeatPeriodMs and
// after every signal: the main flow's heartbeat moves, and the wait action (the console's:
// end the run on a pending break, an ending signal or a lapsed guard) runs.
void InWait();
void SetWaitAction(void (*action)());

// Async-signal-safe: the guardian ended with wait status `status`.
void NoteGone(int status);

// What the heartbeats in `still` (1 << Beat) stand for, as a line names it: the tool
// `tool` itself when its main flow and tick thread stood still together (or when none is
// known), else that one thread of it.
std::string WhatStoodStill(uint32_t still, const std::string& tool);

// The end of a lapsed run: the safe end (its port writes refused when the guardian acted),
// one line saying what happened, exit 1.
[[noreturn]] void EndForLapse();

// A helper that could not start (`what`, a msgid) and why (an errno); the first one noted
// is the one said.
void NoteMissingHelper(const char* what, int error);
// Says which helper could not start and why, and ends with exit_code::kOsError; nothing
// when every helper runs.
void EndIfHelperMissing();

}  // namespace guard
