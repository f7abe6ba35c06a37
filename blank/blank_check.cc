// chipchk's operation. The raw serial value is the complement of the chip byte, so a blank
// byte reads raw 0x00 and needs no complementing.
#include "blank/blank_check.h"

#include "blank/pin_test.h"
#include "core/batch.h"
#include "core/chip_report.h"
#include "core/chip_states.h"
#include "core/detect.h"
#include "core/explain_failure.h"
#include "core/frame.h"
#include "core/image_buffer.h"
#include "core/options.h"
#include "core/port_protocol.h"
#include "core/progress.h"
#include "pc/dos/console.h"
#include "pc/end/ending.h"
#include "pc/end/language.h"
#include "pc/end/message.h"
#include "pc/end/standing.h"

namespace {

constexpr uint8_t kBlankRaw = 0x00;
constexpr uint8_t kErased = 0xFF;

Verdict NotBlank(uint16_t address, uint8_t raw) {
  // The message comes before the lines are reset here.
  WriteLine();
  WriteLine(TrSl("Eprom ni prazen!") + "\a");
  LeaveReadState();
  uint8_t reads = raw ^ 0xFF;
  NoteChipFailure("test", address, kErased, reads);
  Explanation explanation =
      ExplainFailure({FailureContext::kBlankCheck, {}, 0, {{address, reads}}});
  std::vector<std::string>& lines = explanation.lines;
  if (explanation.pattern.kind == PatternKind::kNone) {
    lines.insert(lines.begin(), Fill(TrEn("%s reads %s, not 0xFF; the test stopped there"),
                                     {HexAddress(address), HexByte(reads)}));
  } else {
    lines.front() = Fill(TrEn("not blank: %s; the first at %s reads %s"),
                         {lines.front(), HexAddress(address), HexByte(reads)});
  }
  TellExplanation(explanation);
  // The chip as the explanation read it: the chip sum a label of it would show.
  if (!explanation.chip.empty()) ReportChipSum(explanation.chip);
  standing::Clear();
  return Verdict::kChipFailed;
}

}  // namespace

Verdict BlankCheck() {
  if (options::Current().pin_test) return PinTest();
  EnterWaitingState();
  standing::Set(TrEn("stopped before the test: no byte was tested"));
  WritePrompt();
  WaitForKey();
  WriteLine(TrSl("Testiranje..."));
  standing::Count(TrEn("stopped at %s: 0x0000-%s read blank, the rest was not tested"),
                  TrEn("stopped at 0x0000: no byte was tested yet"));
  EnterReadState();
  progress::Begin(progress::Phase::kTest, ChipSize);
  for (uint32_t i = 0; i < ChipSize; ++i) {
    uint16_t a = static_cast<uint16_t>(i);
    uint8_t raw = ReadRawAt(a);
    if (raw != kBlankRaw) {
      Verdict failed = NotBlank(a, raw);
      progress::End(false);
      return failed;
    }
    ImageBuffer[a] = raw ^ 0xFF;
    StepAddress();
  }
  progress::End(true);
  LeaveReadState();
  // An unplugged port reads as all 0xFF: only a programmer that still answers can vouch
  // for a blank chip.
  standing::Set(
      TrEn("the test read every byte blank, but a programmer that stopped answering reads "
           "so too: test the chip again"));
  if (!ProgrammerAnswers()) return ProgrammerLost();
  standing::Set(TrEn("stopped after the test: the chip is blank"));
  WriteLine(TrSl("Eprom je prazen"));
  return WriteClosingText({ImageBuffer, ChipSize});
}
