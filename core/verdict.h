// How a tool's pass ended, handed up to the tool's main flow, which ends the run by it (or,
// in a run of several chips, goes on). A pass that fails has written its lines and left
// the programmer safe before it returns its verdict: only the exit is left to do.
#pragma once

#include <cstdint>

#include "base/exit_codes.h"

enum class Verdict : uint8_t {
  kSucceeded,
  // The chip did not take, hold or read back what it should, or it is not blank.
  kChipFailed,
  // The programmer stopped answering, or its port stopped taking writes.
  kProgrammerLost,
  // In a batch, a later chip's prompt was answered with the end of input: no chip came,
  // and the batch is over.
  kNoChip,
};

constexpr uint8_t ExitCodeOf(Verdict verdict) {
  switch (verdict) {
    case Verdict::kSucceeded:
      return exit_code::kOk;
    case Verdict::kChipFailed:
      return exit_code::kChipFailed;
    case Verdict::kProgrammerLost:
      return exit_code::kNoProgrammer;
    case Verdict::kNoChip:
      return exit_code::kOk;
  }
  return exit_code::kChipFailed;
}
