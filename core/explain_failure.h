// The explanation after a failure line: the chip read whole twice with the voltage off,
// and what the pattern of its wrong bytes points at, in one or two English lines and in
// the --log record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/failure_pattern.h"

struct FailureAt {
  FailureContext context = FailureContext::kVerify;
  // What the chip should hold from 0x0000 on: chipput's image, chipget's first reading;
  // nothing for chipchk, whose chip should read 0xFF throughout.
  std::span<const uint8_t> image;
  // kProgramming: the byte that did not take. Those before it took; those after it
  // should still be as they were, erased or already holding their image value.
  uint16_t stopped_at = 0;
  // What the tool's own pass read at some addresses.
  std::vector<std::pair<uint16_t, uint8_t>> seen;
};

struct Explanation {
  FailurePattern pattern;
  // The chip as its first reading found it; empty when the programmer no longer answered.
  std::vector<uint8_t> chip;
  std::vector<std::string> lines;
};

// Reads the chip and finds its pattern; the record goes to the batch's failure. With a
// programmer that no longer answers after the reading, the one line says so.
Explanation ExplainFailure(const FailureAt& failure);
// Writes the explanation's lines, each as an English line.
void TellExplanation(const Explanation& explanation);
