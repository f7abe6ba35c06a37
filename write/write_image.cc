// chipput's operation. The programming pass hands each byte to the pulse engine and then
// checks it itself; the verify pass reads the programmed range back.
//
// Between the voltage going on and StopPulseEngine, the programmer is not safe to leave:
// a safe-end hook is armed for that stretch, so any end (a break at a progress write, a
// signal, a run-time error) first stops the engine, deselects the chip and switches the
// voltage off.
#include "write/write_image.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "base/shell_word.h"
#include "core/batch.h"
#include "core/chip_report.h"
#include "core/chip_states.h"
#include "core/detect.h"
#include "core/events.h"
#include "core/explain_failure.h"
#include "core/frame.h"
#include "core/image_buffer.h"
#include "core/options.h"
#include "core/port_protocol.h"
#include "core/progress.h"
#include "pc/dos/console.h"
#include "pc/dos/files.h"
#include "pc/dos/keyboard.h"
#include "pc/end/args.h"
#include "pc/end/dos_errors.h"
#include "pc/end/ending.h"
#include "pc/end/language.h"
#include "pc/end/message.h"
#include "pc/end/standing.h"
#include "pc/machine/clock.h"
#include "pc/machine/io_bus.h"
#include "pc/machine/timer.h"
#include "write/image_file.h"
#include "write/pulse_engine.h"
#include "write/serials.h"
#include "write/timing_line.h"
#include "write/write_state.h"

WriteState Writing;

namespace {

constexpr uint16_t kVoltageSettleMs = 1000;
constexpr uint64_t kNsPerMs = 1000000;
// A byte's share of the engine's schedule: a byte that verifies at window n has its pulse
// line active for 4n ticks, and the hand-off back to the tick routine takes the next one.
constexpr uint64_t kTicksPerWindow = 4;
constexpr uint64_t kTicksPerByteBesidesPulses = 1;
// The timing line with the tool's name before it.
constexpr size_t kTimingLineWidth = 100;
constexpr size_t kPrefixBlanks = 2;

// A port whose writes fail (a USB adapter pulled out) cannot be made safe from here: the
// user must switch the programmer off.
constexpr const char* kPortTakesNoWrites = MsgidEn(
    "programmer: the port no longer takes writes; the programming voltage may still be on: "
    "switch the programmer off before you remove the chip");

std::span<const uint8_t> Image() { return {ImageBuffer, static_cast<size_t>(ImageSize)}; }

// Stops the engine and sets CE_N, OE_N, VPP_N and RESET inactive in the order given.
// Returns whether the port took every write.
bool SafeLines(const uint8_t (&lines)[4][2]) {
  uint64_t failed_before = bus::FailedWrites();
  if (PulseEngineInstalled()) StopPulseEngine();
  for (const auto& [line, level] : lines) SetLine(line, level);
  SetSafeEndHook(nullptr);
  return bus::FailedWrites() == failed_before;
}

// A pass's own safe end: told as every programmer failure is.
Verdict SafeEndOfPass(const uint8_t (&lines)[4][2]) {
  if (SafeLines(lines)) return Verdict::kSucceeded;
  WriteLine();
  WriteProgrammerError();
  PlatformMessage(Tr(kPortTakesNoWrites));
  standing::Tell();
  return Verdict::kProgrammerLost;
}

constexpr uint8_t kSafeOrder[4][2] = {{CE_N, 1}, {OE_N, 1}, {VPP_N, 1}, {RESET, 1}};
constexpr uint8_t kFailureOrder[4][2] = {{CE_N, 1}, {OE_N, 1}, {RESET, 1}, {VPP_N, 1}};

// The safe-end hook: the run is ending already, so only the line that needs no console goes
// out, and the end's code becomes the programmer's.
void MakeProgrammerSafe() {
  if (SafeLines(kSafeOrder)) return;
  PlatformMessage(Tr(kPortTakesNoWrites));
  standing::Tell();
  EndProcess(exit_code::kNoProgrammer);
}

// A chip smaller than the type named takes every byte up to its own end, then fails at the
// first address past it, where the address wraps onto the chip's first byte: what it holds
// is then that byte programmed, with at most some of its 1s cleared by the new pulses.
std::string SmallerChip(uint16_t a, uint8_t holds) {
  const ChipTypeRow* named = FindChipType(ChipType);
  if (named == nullptr || a == 0 || (holds & ~ImageBuffer[0]) != 0) return "";
  for (const ChipTypeRow& row : kChipTypes) {
    if (row.size == a && row.size < named->size) {
      return Fill(TrEn("; every byte below it took, so the chip may be smaller than %s (a %s)"),
                  {ChipType, row.name});
    }
  }
  return "";
}

Verdict ProgrammingFailed(uint16_t a) {
  // What the byte holds, read while it is still addressed: the outputs stay on, so the
  // serial reader's strobes pulse nothing into it.
  LoadSerialReader();
  uint8_t holds = ReadSerialByte() ^ 0xFF;
  uint8_t windows = WindowsOfLastByte();
  // Safe first: a console that cannot take the message must not hold the voltage on.
  if (Verdict safe = SafeEndOfPass(kFailureOrder); safe != Verdict::kSucceeded) return safe;
  // A cable that came out fails every compare: that is no fault of the chip.
  if (!ProgrammerAnswers()) return ProgrammerLost();
  WriteLine();
  WriteLine(TrSl(" Napaka med programiranjem ") + "\a");
  // Pulses only clear bits: a 1 wanted where the chip holds a 0 can never come.
  uint8_t wanted = ImageBuffer[a];
  std::string never;
  if ((wanted & ~holds) != 0) {
    never = options::Current().check
                ? TrEn(
                      "; the image has a 1 where the chip holds a 0, which no pulse can change: "
                      "erase the chip under UV and program it again")
                : TrEn(
                      "; the image has a 1 where the chip holds a 0, which no pulse can change: "
                      "erase the chip under UV first, or let --check find such bytes before "
                      "programming");
  }
  PlatformMessage(
      Fill(TrEnN("byte %s did not take: wanted %s, reads %s after %s pulse%s",
                 "byte %s did not take: wanted %s, reads %s after %s pulses%s", windows),
           {HexAddress(a), HexByte(wanted), HexByte(holds), std::to_string(windows),
            never + SmallerChip(a, holds)}));
  NoteChipFailure("programming", a, wanted, holds);
  TellExplanation(ExplainFailure({FailureContext::kProgramming, Image(), a, {{a, holds}}}));
  return Verdict::kChipFailed;
}

// With --skip-matching, a byte the check found already holding its image value.
bool HoldsItsValue(uint16_t a) {
  return options::Current().skip_matching && Writing.chip_read[a] == ImageBuffer[a];
}

// Each tick of the engine makes up to this many port accesses.
constexpr int kAccessesPerTick = 14;
constexpr int kProbeReads = 8;

// On the real clock, before the voltage goes on: a port whose every access is slow (a USB
// adapter) stretches every pulse, and the user should know by how much. The quickest of a
// few reads is the port's own time: on a busy machine the scheduler holds back a read now
// and then, and an average would blame the port for it.
void WarnOfASlowPort() {
  if (pcclock::Mode() != ClockMode::kReal) return;
  uint64_t access = UINT64_MAX;
  for (int i = 0; i < kProbeReads; ++i) {
    uint64_t start = pcclock::NowNs();
    PortIn(ProgrammerPort + 1);
    access = std::min(access, pcclock::NowNs() - start);
  }
  Writing.port_access_ns = access;
  uint64_t work = kAccessesPerTick * access;
  uint64_t period = EngineTickNs();
  if (work <= period / 4) return;
  uint64_t stretch = 4 * (work > period ? work - period : 0) + work;
  Writing.slow_port = true;
  std::string line =
      Fill(TrEn("port: each access takes %s; program pulses will stretch by about %s each (%s "
                "planned); a port on the mainboard or a PCI card keeps them"),
           {Ms(access), Ms(stretch), Ms(4 * period)});
  PlatformMessage(line);
  events::SlowPortWarning(access, line);
}

// No algorithm of these chips pulses a byte this long: a pulse past it was held, the tool
// and its guardian stopped together or the machine suspended, with the voltage on.
constexpr uint64_t kLongestPulseNs = uint64_t{100} * 1000000;

bool PulseWasHeld() { return Writing.longest_pulse_ns > kLongestPulseNs; }

// After the verify of a chip one of whose pulses was held: whatever the verify found, the
// chip was under programming voltage longer than its algorithm allows, and no good chip.
Verdict HeldPulse(Verdict verified) {
  if (verified == Verdict::kProgrammerLost) return verified;
  uint16_t a = Writing.longest_pulse_at;
  std::string verify = verified == Verdict::kSucceeded
                           ? TrEn("the verify found every byte as the image has it")
                           : TrEn("the verify failed");
  PlatformMessage(Fill(TrEn("pulse: the program pulse of %s lasted %s, longer than any of these "
                            "chips' algorithms allows (the tool and its guardian were held "
                            "together, or the machine was suspended); %s, but the chip is "
                            "suspect: erase it and program it again"),
                       {HexAddress(a), Ms(Writing.longest_pulse_ns), verify}));
  if (verified == Verdict::kSucceeded)
    NoteChipFailure("suspect", a, ImageBuffer[a], ImageBuffer[a]);
  return Verdict::kChipFailed;
}

// On the real clock, once the voltage is off: what kept the pulses from their schedule.
void ReportTiming() {
  // A held pulse is told after the verify, with what it makes of the result.
  if (pcclock::Mode() != ClockMode::kReal || PulseWasHeld()) return;
  TimingFigures figures{timer::LateTicks(), timer::LatestTickNs(), Writing.long_pulses,
                        Writing.longest_pulse_excess_ns};
  if (figures.late_ticks == 0 && figures.long_pulses == 0) return;
  std::string why = Writing.slow_port           ? TrEn("the port is slow")
                    : timer::RealTimePriority() ? TrEn("machine load or power saving")
                                                : TrEn("no real-time priority");
  // One line a log or a terminal shows whole; the figures are the events' too.
  std::string line =
      TimingLine(figures, why, kTimingLineWidth - ProgramName().size() - kPrefixBlanks);
  PlatformMessage(line);
  NoteChipTiming({figures.late_ticks, figures.latest_tick_ns, figures.long_pulses,
                  figures.longest_overrun_ns});
  events::TimingWarning(figures.late_ticks, figures.latest_tick_ns, figures.long_pulses,
                        figures.longest_overrun_ns, why, line);
}

// chipput again on the same file and chip, as the user gave them, with `option` first.
std::string Again(std::string_view option) {
  std::string command = std::string(ProgramName()) + " " + std::string(option) +
                        options::SameImageAndPort(options::Current());
  std::string_view file = ArgText(1);
  if (file.size() > 1 && file[0] == '-') command += " --";
  return command + " " + base::ShellWord(file) + " " + base::ShellWord(ArgText(2));
}

// What an end that cuts the programming pass short leaves: the bytes before the one at
// hand took, and --skip-matching passes them over when the user finishes the job.
void CountProgrammedBytes() {
  // The command comes after the pass's two marks, as the user's text may hold "%s".
  std::string again = Again("--skip-matching");
  standing::Count(TrEn("stopped at %s: 0x0000-%s are programmed and verified by their pulses, the "
                       "rest is not; finish with ") +
                      again,
                  TrEn("stopped at 0x0000: no byte is programmed and verified by its pulses yet; "
                       "finish with ") +
                      again);
}

// The same for the verify pass, after programming or with the chip as it came.
void CountVerifiedBytes(bool programmed) {
  if (programmed) {
    standing::Count(TrEn("stopped in the verify pass at %s: the chip is programmed, and 0x0000-%s "
                         "read back as the image; check the rest with ") +
                        Again("--verify-only"),
                    TrEn("stopped at the start of the verify pass: the chip is programmed, but "
                         "none of it is read back yet; check it with ") +
                        Again("--verify-only"));
  } else if (options::Current().verify_only) {
    // The comparison goes past a byte that differs: what was compared is all it can say.
    standing::Count(TrEn("stopped in the comparison at %s: 0x0000-%s are compared, the rest is "
                         "not; the chip is untouched"),
                    TrEn("stopped at the start of the comparison: the chip is untouched"));
  } else {
    standing::Count(TrEn("stopped in the verify pass at %s: 0x0000-%s read back as the image, the "
                         "rest was not compared; the chip is untouched"),
                    TrEn("stopped at the start of the verify pass: the chip is untouched"));
  }
}

// --check and --skip-matching read before they program, --verify-only reads only.
bool Checking() { return options::Current().verify_only || options::Current().check; }

// The verify pass has the chip selected with its outputs on; any end deselects it.
void DeselectChip() {
  SetLine(CE_N, 1);
  SetLine(OE_N, 1);
  SetLine(RESET, 1);
}

// Programming only clears bits: a byte with a 0 where the image has a 1 needs the UV
// lamp first, and one that already reads its value needs no pulse. Read with the
// voltage off, as the read tool reads a chip; fails the chip when any byte needs erasing.
// `program` tells whether any byte is left to program.
Verdict CheckChip(bool* program) {
  WriteLine(Tr(kReadingTitle));
  SetSafeEndHook(DeselectChip);
  EnterReadState();
  progress::Begin(progress::Phase::kRead, static_cast<uint32_t>(ImageSize));
  for (int32_t i = 0; i < ImageSize; ++i) {
    uint16_t a = static_cast<uint16_t>(i);
    Writing.chip_read[a] = ReadRawAt(a) ^ 0xFF;
    StepAddress();
  }
  progress::End(true);
  LeaveReadState();
  SetSafeEndHook(nullptr);
  // The decision rests on what was read: only a programmer that still answers read it.
  if (!ProgrammerAnswers()) return ProgrammerLost();
  uint32_t holding = 0, blocking = 0;
  uint16_t first = 0;
  for (int32_t i = 0; i < ImageSize; ++i) {
    uint16_t a = static_cast<uint16_t>(i);
    if (Writing.chip_read[a] == ImageBuffer[a]) {
      ++holding;
    } else if ((~Writing.chip_read[a] & ImageBuffer[a]) != 0 && blocking++ == 0) {
      first = a;
    }
  }
  uint32_t size = static_cast<uint32_t>(ImageSize);
  if (blocking > 0) {
    PlatformMessage(Fill(TrEnN("check: %s byte needs erasing first (first at %s: chip %s, image "
                               "%s); erase the chip under UV light",
                               "check: %s bytes need erasing first (first at %s: chip %s, image "
                               "%s); erase the chip under UV light",
                               blocking),
                         {std::to_string(blocking), HexAddress(first),
                          HexByte(Writing.chip_read[first]), HexByte(ImageBuffer[first])}));
    NoteChipFailure("check", first, ImageBuffer[first], Writing.chip_read[first]);
    return Verdict::kChipFailed;
  }
  *program = !options::Current().skip_matching || holding != size;
  PlatformMessage(Fill(*program
                           ? TrEnN("check: %s of %s byte already hold their value",
                                   "check: %s of %s bytes already hold their value", size)
                           : TrEnN("check: %s of %s byte already hold their value; nothing to "
                                   "program",
                                   "check: %s of %s bytes already hold their value; nothing to "
                                   "program",
                                   size),
                       {std::to_string(holding), std::to_string(size)}));
  return Verdict::kSucceeded;
}

Verdict ProgramImage() {
  WarnOfASlowPort();
  WriteLine(TrSl("Programiranje..."));
  SetLine(RESET, 0);
  SetSafeEndHook(MakeProgrammerSafe, SafeEndWrites());
  // A break or a signal that came while arming waited for the helpers' heartbeats ends the
  // run here, the chip untouched, not at the settle second's first slice with the voltage on.
  ActOnPendingBreak();
  CountProgrammedBytes();
  // The settle second counts toward the time the voltage stays on.
  progress::Begin(progress::Phase::kProgram, static_cast<uint32_t>(ImageSize),
                  uint64_t{kVoltageSettleMs} * kNsPerMs, EngineTickNs());
  uint64_t ticks = 0;
  SetVpp(1);
  DelayMs(kVoltageSettleMs);
  PulseCounter = kPulseIdle;
  // The timing line speaks of this chip's pulses alone, in a batch too.
  timer::ResetLateTicks();
  Writing.long_pulses = 0;
  Writing.longest_pulse_excess_ns = 0;
  Writing.longest_pulse_ns = 0;
  StartPulseEngine();
  for (int32_t i = 0; i < ImageSize; ++i) {
    uint16_t a = static_cast<uint16_t>(i);
    if (HoldsItsValue(a)) {
      // No latch load and no pulse; the counter and the display go on as for any byte.
      SetHighAddress(static_cast<int16_t>(a >> 12), ChipForm);
      progress::Reach(a);
      StepAddress();
      continue;
    }
    LoadDataLatch(ImageBuffer[a]);
    SetHighAddress(static_cast<int16_t>(a >> 12), ChipForm);
    progress::Reach(a);
    Writing.byte_at = a;
    // Hand-off: from 0 until 25 the tick routine owns the programmer.
    PulseCounter = kPulseStart;
    WaitForInterruptsUntil(PulseCounter, kPulseIdle);
    // Outputs on before the chip is selected.
    SetLine(OE_N, 0);
    SetLine(CE_N, 0);
    SettleWait();
    if (ReadCompareBit() == 1) {
      Verdict failed = ProgrammingFailed(a);
      progress::End(false);
      return failed;
    }
    SetLine(CE_N, 1);
    SetLine(OE_N, 1);
    ticks += kTicksPerByteBesidesPulses + kTicksPerWindow * WindowsOfLastByte();
    progress::Schedule(ticks);
    StepAddress();
  }
  // The same writes as the safe end's, and a port that no longer took them is told.
  if (Verdict safe = SafeEndOfPass(kSafeOrder); safe != Verdict::kSucceeded) return safe;
  progress::End(true);
  CountVerifiedBytes(true);
  WriteLine();
  WriteLine(TrSl("Programiranje uspešno končano"));
  ReportTiming();
  DelayMs(kVoltageSettleMs);
  WriteLine();
  return Verdict::kSucceeded;
}

void WriteVerifyFailure() {
  WriteLine();
  WriteLine(TrSl("Napaka med verifikacijo") + "\a");
}

Verdict VerifyFailed(uint16_t a, uint8_t reads) {
  SetSafeEndHook(nullptr);
  DeselectChip();
  if (!ProgrammerAnswers()) return ProgrammerLost();
  WriteVerifyFailure();
  PlatformMessage(Fill(TrEn("verify: %s reads %s, the image has %s"),
                       {HexAddress(a), HexByte(reads), HexByte(ImageBuffer[a])}));
  NoteChipFailure("verify", a, ImageBuffer[a], reads);
  TellExplanation(ExplainFailure({FailureContext::kVerify, Image(), 0, {{a, reads}}}));
  return Verdict::kChipFailed;
}

// How many addresses after the first differing one the comparison's line names.
constexpr uint32_t kNamedAfterFirst = 5;

// What --verify-only found: every byte of the range compared, not only up to the first
// that differs.
struct Differences {
  uint32_t count = 0;
  uint16_t first = 0;
  uint8_t first_reads = 0;
  std::vector<uint16_t> next;

  void Note(uint16_t a, uint8_t reads) {
    if (count++ == 0) {
      first = a;
      first_reads = reads;
    } else if (next.size() < kNamedAfterFirst) {
      next.push_back(a);
    }
  }
};

// "N of M bytes differ; first at 0x0123 (chip 0x7A, image 0x5A); then 0x0124, ... and K
// more", after the verify failure's own text.
Verdict ComparisonFailed(const Differences& d) {
  WriteVerifyFailure();
  std::string line =
      Fill(TrEnN("verify: %s of %s bytes differs; first at %s (chip %s, image %s)",
                 "verify: %s of %s bytes differ; first at %s (chip %s, image %s)", d.count),
           {std::to_string(d.count), std::to_string(ImageSize), HexAddress(d.first),
            HexByte(d.first_reads), HexByte(ImageBuffer[d.first])});
  if (!d.next.empty()) {
    std::string then;
    for (uint16_t a : d.next) then += (then.empty() ? "" : ", ") + HexAddress(a);
    line += Fill(TrEn("; then %s"), {then});
    uint32_t more = d.count - 1 - static_cast<uint32_t>(d.next.size());
    if (more > 0) line += Fill(TrEn(" and %s more"), {std::to_string(more)});
  }
  PlatformMessage(line);
  NoteChipFailure("verify", d.first, ImageBuffer[d.first], d.first_reads);
  TellExplanation(
      ExplainFailure({FailureContext::kComparison, Image(), 0, {{d.first, d.first_reads}}}));
  return Verdict::kChipFailed;
}

// An access this slow is a USB adapter's, not a busy machine's.
constexpr uint64_t kUsbLikeAccessNs = 100000;

// The chip past the image's range, read on from the verify pass (the chip selected, the
// counter at the image's end) without a field of its own, for the chip sum: the verify
// pass's line stays the image's. A port whose every access takes as long as a USB adapter's
// would take minutes over it (at a millisecond an access, a quarter of an hour for a
// 27256): there the chip sum is left to chipget and chipchk. The bar is far above the
// slow port's warning, which a busy machine can cross now and then: what the tool reads
// should not change with the load.
void ReadRestOfChip(AddressForm form) {
  std::copy_n(ImageBuffer, ImageSize, Writing.chip.begin());
  Writing.chip_whole =
      Writing.port_access_ns < kUsbLikeAccessNs || static_cast<uint32_t>(ImageSize) == ChipSize;
  if (Writing.chip_whole) {
    ReadOnSilently(static_cast<uint32_t>(ImageSize), ChipSize, form, Writing.chip.data());
  }
}

Verdict VerifyImage(bool programmed) {
  bool counting = options::Current().verify_only;
  Differences differences;
  if (!programmed) CountVerifiedBytes(false);
  AddressForm form = ChipForm;
  SetSafeEndHook(DeselectChip);
  SetLine(CE_N, 0);
  SetLine(OE_N, 0);
  if (form == AddressForm::kNarrow) SetHighAddress(0, form);
  WriteLine(Tr(kVerifyingTitle));
  SetLine(RESET, 1);
  SetLine(RESET, 0);
  progress::Begin(progress::Phase::kVerify, static_cast<uint32_t>(ImageSize));
  for (int32_t i = 0; i < ImageSize; ++i) {
    uint16_t a = static_cast<uint16_t>(i);
    SetHighAddress(static_cast<int16_t>(a >> 12), form);
    LoadSerialReader();
    progress::Reach(a);
    uint8_t reads = ReadSerialByte() ^ 0xFF;
    if (reads != ImageBuffer[a]) {
      if (!counting) {
        Verdict failed = VerifyFailed(a, reads);
        progress::End(false);
        return failed;
      }
      differences.Note(a, reads);
    }
    StepAddress();
  }
  progress::End(differences.count == 0);
  if (differences.count == 0) ReadRestOfChip(form);
  // Deselected once: the hook is let go only now, so an end before this still deselects.
  DeselectChip();
  SetSafeEndHook(nullptr);
  // Without programming of its own (--verify-only, or bytes skipped) no compare bit has
  // shown the programmer there, and an unplugged one reads as an erased chip.
  if (Checking() && !ProgrammerAnswers()) return ProgrammerLost();
  if (differences.count > 0) {
    standing::Clear();
    return ComparisonFailed(differences);
  }
  standing::Set(programmed
                    ? TrEn("stopped after the verify pass: the chip is programmed and verified")
                    : TrEn("stopped after the verify pass: the chip matches the image and is "
                           "untouched"));
  WriteLine(TrSl("Verifikacija uspešno končano."));
  return Verdict::kSucceeded;
}

}  // namespace

Verdict ProgramAndVerify() {
  bool program = !options::Current().verify_only;
  if (options::Current().check) {
    if (Verdict checked = CheckChip(&program); checked != Verdict::kSucceeded) return checked;
  }
  if (program) {
    if (Verdict programmed = ProgramImage(); programmed != Verdict::kSucceeded) return programmed;
  }
  Verdict verified = VerifyImage(program);
  return program && PulseWasHeld() ? HeldPulse(verified) : verified;
}

Verdict WriteImage() {
  EnterWaitingState();
  standing::Set(TrEn("stopped before programming: the chip is untouched"));
  WritePrompt();
  if (!WaitForChip()) return Verdict::kNoChip;
  if (Verdict serial = PutChipsSerial(); serial != Verdict::kSucceeded) return serial;
  if (Verdict passes = ProgramAndVerify(); passes != Verdict::kSucceeded) return passes;
  std::span<const uint8_t> image(ImageBuffer, static_cast<size_t>(ImageSize));
  if (!Writing.chip_whole) {
    // Said before the closing text, which ends with the sums it has.
    PlatformMessage(
        TrEn("the chip past the image was not read, as this port is slow: chipget or "
             "chipchk gives the chip sum a label shows"));
    return WriteClosingText({}, image);
  }
  return WriteClosingText({Writing.chip.data(), ChipSize}, image);
}
