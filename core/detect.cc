// Programmer detection. The probe latches 0xAA without setting any line and reads it
// back through the serial reader; a programmer echoes it, so the raw value is 0x55.
#include "core/detect.h"

#include "core/port_protocol.h"
#include "pc/dos/console.h"
#include "pc/end/ending.h"
#include "pc/end/language.h"
#include "pc/end/standing.h"
#include "pc/machine/io_bus.h"
#include "wiring/wiring.h"

namespace {

constexpr uint8_t kProbeByte = 0xAA;
constexpr uint8_t kProbeAnswer = 0x55;

}  // namespace

bool ProgrammerAnswers() {
  LoadDataLatch(kProbeByte);
  LoadSerialReader();
  return ReadSerialByte() == kProbeAnswer;
}

void WriteProgrammerError() { WriteLine(TrSl("Napaka programatorja!") + "\a"); }

Verdict ProgrammerLost() {
  WriteLine();
  WriteProgrammerError();
  ExplainSilentPort(ProgrammerPort == kLpt2Base ? 1 : 0);
  standing::Tell();
  return Verdict::kProgrammerLost;
}

void DetectProgrammer(void (*after_failure)()) {
  // An entry of 0 means the BIOS found no port there; probing it would write to the DMA
  // controller's ports, so it is skipped.
  ProgrammerPort = ReadMemoryWord(kBiosLpt1Entry);
  if (ProgrammerPort != 0 && ProgrammerAnswers()) {
    WriteText(TrSl("na LPT1"));
    return;
  }
  ProgrammerPort = ReadMemoryWord(kBiosLpt2Entry);
  if (ProgrammerPort != 0 && ProgrammerAnswers()) {
    WriteText(TrSl("na LPT2"));
    return;
  }
  WriteProgrammerError();
  ExplainNoProgrammer();
  if (after_failure != nullptr) after_failure();
  EndProcess(exit_code::kNoProgrammer);
}
