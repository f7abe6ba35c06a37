// What the progress sink keeps of the pass under way (Core.progress).
#pragma once

#include <cstdint>
#include <string_view>

enum class ProgressPhase : uint8_t { kProgram, kVerify, kRead, kTest };

// "program", "verify", "read", "test": the phase as the events name it.
constexpr std::string_view PhaseName(ProgressPhase phase) {
  constexpr std::string_view kNames[] = {"program", "verify", "read", "test"};
  return kNames[static_cast<int>(phase)];
}

struct ProgressState {
  ProgressPhase phase = ProgressPhase::kTest;
  uint32_t size = 0;
  // The address reached: those before it are done.
  uint32_t reached = 0;
  // The run's clock at the pass's start, and the time before its first address that
  // counts toward the estimate.
  uint64_t started_ns = 0;
  uint64_t lead_ns = 0;
  // The engine's ticks the bytes so far were given, and a tick's length; 0 for a pass the
  // ticks do not pace.
  uint64_t ticks_done = 0;
  uint64_t tick_ns = 0;
  // Whether the running field goes out, decided at the pass's start.
  bool shown = true;
  bool operator==(const ProgressState&) const = default;
};
