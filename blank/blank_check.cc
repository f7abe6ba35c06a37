// chipchk's operation. The raw serial value is the complement of the chip byte, so a blank
// byte reads raw 0x00 and needs no complementing.
#include "blank/blank_check.h"

#include "core/chip_states.h"
#include "core/detect.h"
#include "core/frame.h"
#include "core/port_protocol.h"
#include "pc/dos/console.h"
#include "pc/end/ending.h"

namespace {

constexpr uint8_t kBlankRaw = 0x00;

[[noreturn]] void NotBlank() {
  // The message comes before the lines are reset here.
  WriteLine();
  WriteLine("Eprom ni prazen!\a");
  LeaveReadState();
  EndProcess(exit_code::kChipFailed);
}

}  // namespace

void BlankCheck() {
  EnterWaitingState();
  WritePrompt();
  WaitForKey();
  WriteLine("Testiranje...");
  EnterReadState();
  for (uint32_t i = 0; i < ChipSize; ++i) {
    uint16_t a = static_cast<uint16_t>(i);
    SetHighAddress(static_cast<int16_t>(a >> 12), ChipForm);
    ShowAddress(a);
    LoadSerialReader();
    if (ReadSerialByte() != kBlankRaw) NotBlank();
    StepAddress();
  }
  LeaveReadState();
  // An unplugged port reads as all 0xFF: only a programmer that still answers can vouch
  // for a blank chip.
  if (!ProgrammerAnswers()) ProgrammerLost();
  WriteLine("Eprom je prazen");
  EndWithClosingText();
}
