// What the pattern of wrong bytes in a failed chip points at: the chip read whole (twice)
// with the voltage off, laid against what it should hold, and named by the most specific
// kind that fits: nothing took, a smaller chip, one address line, unstable bytes, one
// data line, bits wrong one way only, scattered cells.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/batch_log.h"

// Which failure the readings explain.
enum class FailureContext : uint8_t {
  kProgramming,  // chipput's programming pass stopped at a byte
  kVerify,       // chipput's verify pass after programming
  kComparison,   // chipput --verify-only
  kReadings,     // chipget's two readings differ
  kBlankCheck,   // chipchk found the chip not blank
};

// How a byte's expected value is known.
enum ByteCounts : uint8_t {
  kNotCounted = 0,
  kWanted = 1,   // the image (or the first reading) has it
  kAsItWas = 2,  // past a programming failure: erased, as no pulse reached it
};

struct FailureReadings {
  FailureContext context = FailureContext::kVerify;
  // Each of the chip's bytes: what it should read, and how that is known (ByteCounts).
  std::span<const uint8_t> expected;
  std::span<const uint8_t> counted;
  // The chip read whole twice, with the voltage off.
  std::span<const uint8_t> first;
  std::span<const uint8_t> second;
  // What the tool's own passes read at some addresses: a value there that neither reading
  // gives again is a byte that changed between readings.
  std::vector<std::pair<uint16_t, uint8_t>> seen;
  // The chip type named on the command line.
  std::string_view named_type;
};

enum class PatternKind : uint8_t {
  kNone,  // the chip reads as it should twice: nothing to say
  kNothingTook,
  kNoChipDrives,
  kSmallerChip,
  kAddressLine,
  kUnstable,
  kDataLine,
  kUnderProgrammed,
  kNotErased,
  kScattered,
};

struct FailurePattern {
  PatternKind kind = PatternKind::kNone;
  // The bytes that differ from what they should hold (for kUnstable, those that changed).
  uint32_t bytes = 0;
  std::vector<uint16_t> addresses;  // the first few of them
  // kDataLine, kAddressLine: the line; kSmallerChip: the lowest address line that makes no
  // difference. -1 for none.
  int line = -1;
  // kDataLine: the level the line reads at; `every_byte` when it does so at every byte
  // that should show the other level, which a stuck line does and a column of weak
  // cells need not.
  int level = -1;
  bool every_byte = false;
  // kUnderProgrammed: every byte that differs reads 0xFF.
  bool all_erased = false;
  // kUnstable: the one bit every change is in, else -1.
  int unstable_bit = -1;
  // Bytes that changed between readings besides the kind found first.
  uint32_t unstable = 0;
  std::vector<uint16_t> unstable_addresses;
};

FailurePattern FindFailurePattern(const FailureReadings& readings);

// The one or two English lines that say it, most specific first. For chipchk the first
// is the line after "not blank: ".
std::vector<std::string> PatternLines(const FailurePattern& pattern,
                                      const FailureReadings& readings);
// The same for the --log record: the kind's name and the figures, in no language.
ChipDiagnosis PatternRecord(const FailurePattern& pattern);
// The kind's name in the record: "nothing-took", "data-line", ...
std::string_view PatternKindName(PatternKind kind);
