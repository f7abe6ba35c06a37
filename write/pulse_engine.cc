// Pulse engine. Each tick runs, in this order and within the same tick, the window block
// (1 <= n <= 24), the countdown block (n > 25) and the start block (n = 0), n being the
// counter's value when the block begins:
//
//   n        compare  27256 (CE_N pulse)          27128/2764 (PGM pulse)          n after
//   0        -        CE_N 0                      CE_N 0, PGM 0                   1
//   1..24    0        OE_N 0, settle, read, OE_N 1  PGM 1, OE_N 0, settle, read,   3n+25
//                                                  OE_N 1, PGM 0
//   1..23    1        same                        same                            n+1
//   24       1        same                        same                            25, pulse on
//   27..97   -        -                           -                               n-1
//   26       -        CE_N 1                      PGM 1, CE_N 1                   25
//   25       -        -                           -                               25
//
// So a byte that verifies at window n has its pulse line active for 4n ticks: n ticks of
// programming broken by n windows, then 3n ticks of over-programming.
#include "write/pulse_engine.h"

#include "core/frame.h"
#include "core/port_protocol.h"
#include "pc/end/dos_errors.h"
#include "pc/end/ending.h"
#include "pc/end/language.h"
#include "pc/machine/clock.h"
#include "pc/machine/io_bus.h"
#include "write/write_state.h"

std::atomic<uint8_t> PulseCounter{kPulseIdle};
volatile uint8_t WorkByte = 0;
InterruptHandler SavedTimerVector = nullptr;

namespace {

constexpr int32_t kTimerBase = 1190000;
constexpr int16_t kEngineRate = 2000;
constexpr uint8_t kOverProgramFactor = 3;
constexpr uint8_t kSettleCount = 255;

const PulseOps kPortOps = {SetLine, ReadCompareBit};

void PulseBegins() { Writing.pulse_start_ns = pcclock::NowNs(); }

void PulseEnds() {
  if (pcclock::Mode() != ClockMode::kReal || Writing.verified_at == 0) return;
  uint64_t tick = timer::TickPeriodNs();
  uint64_t width = pcclock::NowNs() - Writing.pulse_start_ns;
  if (width > Writing.longest_pulse_ns) {
    Writing.longest_pulse_ns = width;
    Writing.longest_pulse_at = Writing.byte_at;
  }
  uint64_t scheduled = uint64_t{4} * Writing.verified_at * tick;
  if (width > scheduled + tick) {
    ++Writing.long_pulses;
    if (width - scheduled > Writing.longest_pulse_excess_ns)
      Writing.longest_pulse_excess_ns = width - scheduled;
  }
}

// The window block: a verify window at n, with the chip's outputs enabled only around
// the compare. On a 27128/2764 the program pin is raised first and lowered last, so it
// is never active while the outputs are on.
void WindowBlock(const PulseOps& ops, bool pgm_variant) {
  uint8_t n = PulseCounter.load();
  if (n < 1 || n > kPulseWindows) return;
  if (pgm_variant) ops.set_line(A14_PGM, 1);
  ops.set_line(OE_N, 0);
  SettleWait();
  if (ops.read_compare_bit() == 0) {
    PulseCounter.store(static_cast<uint8_t>(kOverProgramFactor * n + kPulseIdle));
    Writing.verified_at = n;
  }
  ops.set_line(OE_N, 1);
  if (pgm_variant) ops.set_line(A14_PGM, 0);
  PulseCounter.fetch_add(1);
}

void CountdownBlock(const PulseOps& ops, bool pgm_variant) {
  if (PulseCounter.load() <= kPulseIdle) return;
  uint8_t left = static_cast<uint8_t>(PulseCounter.fetch_sub(1) - 1);
  if (left != kPulseIdle) return;
  if (pgm_variant) ops.set_line(A14_PGM, 1);
  ops.set_line(CE_N, 1);
  PulseEnds();
}

void StartBlock(const PulseOps& ops, bool pgm_variant) {
  if (PulseCounter.load() != kPulseStart) return;
  ops.set_line(CE_N, 0);
  if (pgm_variant) ops.set_line(A14_PGM, 0);
  PulseBegins();
  Writing.verified_at = 0;
  PulseCounter.store(1);
}

void Step(const PulseOps& ops, bool pgm_variant) {
  WindowBlock(ops, pgm_variant);
  CountdownBlock(ops, pgm_variant);
  StartBlock(ops, pgm_variant);
}

}  // namespace

void PulseStepCe(const PulseOps& ops) { Step(ops, false); }
void PulseStepPgm(const PulseOps& ops) { Step(ops, true); }

void PulseTickCe() {
  PulseStepCe(kPortOps);
  PortOut(timer::kPicCommandPort, timer::kEndOfInterrupt);
}

void PulseTickPgm() {
  PulseStepPgm(kPortOps);
  PortOut(timer::kPicCommandPort, timer::kEndOfInterrupt);
}

void SettleWait() {
  WorkByte = 0;
  while (WorkByte != kSettleCount) WorkByte = static_cast<uint8_t>(WorkByte + 1);
}

void SetTimerRate(int16_t rate) {
  int32_t reload = rate == 0 ? 0 : kTimerBase / rate;
  if (reload < 0 || reload > 0xFFFF) {
    ExplainErrorStop(Fill(TrEn("timer: the reload %s does not fit its 16 bits; please report this"),
                          {std::to_string(reload)}));
    ErrorStop(dos::kRangeCheck);
  }
  DisableInterrupts();
  PortOut(timer::kChannel0Port, static_cast<uint8_t>(reload & 0xFF));
  PortOut(timer::kChannel0Port, static_cast<uint8_t>(reload >> 8));
  EnableInterrupts();
}

uint64_t EngineTickNs() {
  return 1000000000ull * static_cast<uint64_t>(kTimerBase / kEngineRate) / timer::kInputClockHz;
}

void StartPulseEngine() {
  DisableInterrupts();
  SavedTimerVector = GetVector(kTimerVector);
  SetVector(kTimerVector, ChipPulsesOnCe == 1 ? PulseTickCe : PulseTickPgm);
  EnableInterrupts();
  Writing.engine_installed = true;
  SetTimerRate(kEngineRate);
}

void StopPulseEngine() {
  SetTimerRate(0);
  DisableInterrupts();
  SetVector(kTimerVector, SavedTimerVector);
  EnableInterrupts();
  Writing.engine_installed = false;
}

bool PulseEngineInstalled() { return Writing.engine_installed; }

uint8_t WindowsOfLastByte() {
  return Writing.verified_at != 0 ? Writing.verified_at : kPulseWindows;
}
