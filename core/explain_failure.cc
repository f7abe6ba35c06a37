// The failed chip read again and explained.
#include "core/explain_failure.h"

#include "core/batch.h"
#include "core/chip_states.h"
#include "core/detect.h"
#include "core/events.h"
#include "core/frame.h"
#include "pc/end/language.h"
#include "pc/end/message.h"
#include "pc/machine/clock.h"

namespace {

constexpr uint8_t kErased = 0xFF;

}  // namespace

Explanation ExplainFailure(const FailureAt& failure) {
  Explanation explanation;
  std::vector<uint8_t> first(ChipSize), second(ChipSize);
  // On a real port two readings take some seconds, with nothing running on the console.
  if (pcclock::Mode() == ClockMode::kReal) {
    PlatformMessage(
        TrEn("reading the chip twice more to explain the failure; the programming "
             "voltage is off"));
  }
  // Twice: what changes from one reading to the next is a fault of its own, and would
  // pass for any other kind in one reading alone.
  ReadWholeChip(first);
  ReadWholeChip(second);
  if (!ProgrammerAnswers()) {
    explanation.lines.push_back(
        TrEn("the chip could not be read again to explain the failure: the programmer no "
             "longer answers"));
    return explanation;
  }
  explanation.chip = first;
  std::vector<uint8_t> expected(ChipSize, kErased);
  std::vector<uint8_t> counted(ChipSize, 0);
  std::span<const uint8_t> image = failure.image;
  for (uint32_t a = 0; a < ChipSize; ++a) {
    bool in_image = a < image.size();
    counted[a] = failure.context == FailureContext::kBlankCheck || in_image ? kWanted : kNotCounted;
    if (!in_image || failure.context == FailureContext::kBlankCheck) continue;
    expected[a] = image[a];
    // Past the byte that did not take, no pulse came: a byte reads as it was, erased or
    // holding its value already.
    if (failure.context == FailureContext::kProgramming && a > failure.stopped_at) {
      counted[a] = kAsItWas;
      if (first[a] != image[a]) expected[a] = kErased;
    }
  }
  FailureReadings readings{failure.context, expected,     counted, first,
                           second,          failure.seen, ChipType};
  explanation.pattern = FindFailurePattern(readings);
  explanation.lines = PatternLines(explanation.pattern, readings);
  if (explanation.pattern.kind != PatternKind::kNone) {
    NoteChipDiagnosis(PatternRecord(explanation.pattern));
  }
  return explanation;
}

void TellExplanation(const Explanation& explanation) {
  for (const std::string& line : explanation.lines) PlatformMessage(line);
  events::Failure();
}
