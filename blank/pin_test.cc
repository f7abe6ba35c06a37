// The pin test. Every step changes exactly one of the programmer's lines and waits, so
// what a meter on the socket shows between two steps is that line alone: the control
// lines each to the other level and back, the data latch's lines each high and back, and
// each address bit the counter gives, reached by counting (the counts between steps pass
// through other values, but a step ends with one line changed). The programming voltage
// goes on in one step only, with the user's word that the socket is empty, armed as
// chipput arms it, for the step's time at most.
#include "blank/pin_test.h"

#include <algorithm>
#include <bit>

#include "base/socket_pins.h"
#include "core/chip_states.h"
#include "core/detect.h"
#include "core/frame.h"
#include "core/options.h"
#include "core/port_protocol.h"
#include "pc/dos/keyboard.h"
#include "pc/end/ending.h"
#include "pc/end/language.h"
#include "pc/end/message.h"
#include "pc/end/standing.h"
#include "pc/machine/clock.h"
#include "pc/machine/timer.h"

namespace {

constexpr int kControlSteps = 2 * kLineCount;
constexpr int kDataSteps = 2 * kDataBits;
// The address counter's twelve outputs, A0-A11, each up and back, between RESET released
// and RESET held again.
constexpr int kCounterBits = 12;
constexpr uint32_t kCounterSize = 1u << kCounterBits;
constexpr int kCounterSteps = 2 * kCounterBits + 2;
constexpr int kSteps = kControlSteps + kDataSteps + kCounterSteps;

// The voltage's step ends at the step's time, and never later than this, also where the
// step waits for a key.
constexpr uint32_t kVoltageStepMaxMs = 10000;
// A wait on the key with the voltage on looks at the clock this often.
constexpr uint16_t kKeySliceMs = 10;
constexpr uint16_t kLongestDelayMs = 60000;
constexpr uint32_t kMsPerSecond = 1000;
constexpr uint64_t kNsPerMs = 1000000;

constexpr uint8_t kSafeOrder[4][2] = {{CE_N, 1}, {OE_N, 1}, {VPP_N, 1}, {RESET, 1}};

// The safe-end hook of the voltage's step: the lines are at rest but for VPP_N.
void SwitchVoltageOff() {
  for (const auto& [line, level] : kSafeOrder) SetLine(line, level);
  SetSafeEndHook(nullptr);
}

// "0.5 s", "10 s".
std::string Seconds(uint32_t ms) {
  std::string text = std::to_string(ms / kMsPerSecond);
  if (uint32_t part = ms % kMsPerSecond; part != 0) {
    std::string digits = std::to_string(kMsPerSecond + part).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + " s";
}

uint32_t StepMs() { return options::Current().pin_test_step_ms; }

uint32_t VoltageStepMs() {
  return StepMs() == 0 ? kVoltageStepMaxMs : std::min(StepMs(), kVoltageStepMaxMs);
}

void Delay(uint32_t ms) {
  while (ms > 0) {
    auto slice = static_cast<uint16_t>(std::min<uint32_t>(ms, kLongestDelayMs));
    DelayMs(slice);
    ms -= slice;
  }
}

// A key's answer, taken: on a terminal the keys typed, otherwise one line of input, so that
// a script's lines answer the steps one by one.
void TakeTheAnswer() { keyboard::TakeAnswer(); }

void WaitForAnswer() {
  while (!KeyWaiting()) {
  }
  TakeTheAnswer();
}

// A step's wait with the voltage off: its time, or a key.
void WaitStep() {
  if (StepMs() != 0) {
    Delay(StepMs());
  } else {
    WaitForAnswer();
  }
}

// The voltage's step: its time, or a key, whichever comes first, and never more than
// kVoltageStepMaxMs. A key only ends the wait: it is taken once the voltage is off, since a
// line of input half written would hold its reader. True when one is there to take.
bool WaitVoltageStep() {
  if (StepMs() != 0) {
    Delay(VoltageStepMs());
    return false;
  }
  // By the clock, not by counting slices: each look at the keyboard lingers too.
  uint64_t end = pcclock::NowNs() + uint64_t{VoltageStepMs()} * kNsPerMs;
  for (uint64_t now = pcclock::NowNs(); now < end; now = pcclock::NowNs()) {
    if (KeyWaiting()) return true;
    DelayMs(static_cast<uint16_t>(
        std::min<uint64_t>(kKeySliceMs, (end - now + kNsPerMs - 1) / kNsPerMs)));
  }
  return false;
}

struct Stepper {
  int step = 0;

  void Say(const std::string& name, int level, uint8_t pin) {
    ++step;
    std::string n = std::to_string(step), of = std::to_string(kSteps);
    std::string at = std::to_string(level);
    PlatformMessage(pin != 0 ? Fill(TrEn("pin test %s of %s: %s at %s, socket pin %s"),
                                    {n, of, name, at, std::to_string(pin)})
                             : Fill(TrEn("pin test %s of %s: %s at %s, on the programmer's board "
                                         "(no socket pin)"),
                                    {n, of, name, at}));
  }
};

std::string LineName(uint8_t line) {
  if (line == A14_PGM) return ChipPulsesOnCe != 0 ? "A14" : "PGM";
  return kLineNames[line];
}

// The level each line rests at in the waiting state chipchk puts the programmer in.
uint8_t RestLevel(uint8_t line) {
  if (line == A12 || line == A13) return 0;
  if (line == A14_PGM) return ChipPulsesOnCe != 0 ? 0 : 1;
  return 1;
}

void ControlLineSteps(Stepper& s) {
  for (uint8_t line = 0; line < kLineCount; ++line) {
    auto away = static_cast<uint8_t>(RestLevel(line) ^ 1);
    if (line == VPP_N) {
      // Told first: the voltage goes on with the line.
      PlatformMessage(Fill(TrEn("pin test %s of %s: VPP_N at 0: the programming voltage is on "
                                "at socket pin %s for %s at most"),
                           {std::to_string(s.step + 1), std::to_string(kSteps),
                            std::to_string(kVppPin), Seconds(VoltageStepMs())}));
      ++s.step;
      SetSafeEndHook(SwitchVoltageOff, SafeEndWrites());
      SetVpp(1);
      bool answered = WaitVoltageStep();
      SetVpp(0);
      SetSafeEndHook(nullptr);
      if (answered) TakeTheAnswer();
      s.Say(LineName(line), 1, kVppPin);
      WaitStep();
      continue;
    }
    SetLine(line, away);
    s.Say(LineName(line), away, SocketPinOfLine(line));
    WaitStep();
    SetLine(line, RestLevel(line));
    s.Say(LineName(line), RestLevel(line), SocketPinOfLine(line));
    WaitStep();
  }
}

void DataLineSteps(Stepper& s) {
  for (int bit = 0; bit < kDataBits; ++bit) {
    std::string name = "D" + std::to_string(bit);
    LoadDataLatch(static_cast<uint8_t>(1u << bit));
    s.Say(name, 1, kDataPins[bit]);
    WaitStep();
    LoadDataLatch(0x00);
    s.Say(name, 0, kDataPins[bit]);
    WaitStep();
  }
}

void Count(uint32_t steps) {
  for (uint32_t i = 0; i < steps; ++i) StepAddress();
}

void CounterSteps(Stepper& s) {
  SetLine(RESET, 0);
  s.Say(LineName(RESET), 0, 0);
  WaitStep();
  for (int bit = 0; bit < kCounterBits; ++bit) {
    std::string name = "A" + std::to_string(bit);
    uint32_t value = 1u << bit;
    Count(value);
    s.Say(name, 1, kAddressPins[bit]);
    WaitStep();
    // On round to 0: only the bit that is up comes down.
    Count(kCounterSize - value);
    s.Say(name, 0, kAddressPins[bit]);
    WaitStep();
  }
  SetLine(RESET, 1);
  s.Say(LineName(RESET), 1, 0);
  WaitStep();
}

std::string Pair(int a, int b, bool pins) {
  return pins ? std::to_string(kDataPins[a]) + " and " + std::to_string(kDataPins[b])
              : "D" + std::to_string(a) + " and D" + std::to_string(b);
}

}  // namespace

std::array<uint8_t, kLatchPatterns> LatchPatterns() {
  std::array<uint8_t, kLatchPatterns> patterns{};
  for (int bit = 0; bit < kDataBits; ++bit) {
    patterns[bit] = static_cast<uint8_t>(1u << bit);
    patterns[kDataBits + bit] = static_cast<uint8_t>(~(1u << bit));
  }
  return patterns;
}

std::vector<std::string> DataLineFaults(const std::array<uint8_t, kLatchPatterns>& read_back) {
  uint8_t ever_high = 0, ever_low = 0;
  for (uint8_t r : read_back) {
    ever_high |= r;
    ever_low |= static_cast<uint8_t>(~r);
  }
  std::vector<std::string> faults;
  auto stuck = static_cast<uint8_t>(~ever_high | ~ever_low);
  for (int bit = 0; bit < kDataBits; ++bit) {
    if ((stuck >> bit & 1) == 0) continue;
    faults.push_back(Fill(TrEn("D%s (socket pin %s) stuck at %s"),
                          {std::to_string(bit), std::to_string(kDataPins[bit]),
                           (ever_high >> bit & 1) != 0 ? "1" : "0"}));
  }
  // Two lines that read alike wherever one of them alone is set or cleared: high pulls
  // the other up, or low pulls it down.
  for (int a = 0; a < kDataBits; ++a) {
    for (int b = a + 1; b < kDataBits; ++b) {
      if (((stuck >> a) & 1) != 0 || ((stuck >> b) & 1) != 0) continue;
      bool together = true;
      for (int k : {a, b, kDataBits + a, kDataBits + b}) {
        together = together && ((read_back[k] >> a) & 1) == ((read_back[k] >> b) & 1);
      }
      if (together) {
        faults.push_back(Fill(TrEn("%s (socket pins %s) shorted together"),
                              {Pair(a, b, false), Pair(a, b, true)}));
      }
    }
  }
  return faults;
}

Verdict PinTest() {
  EnterWaitingState();
  LoadDataLatch(0x00);
  standing::Set(TrEn("stopped in the pin test; the programming voltage is off"));
  PlatformMessage(Fill(TrEn("pin test: take the chip out of the socket; the programming voltage "
                            "goes on at socket pin %s in one step, for %s at most"),
                       {std::to_string(kVppPin), Seconds(VoltageStepMs())}));
  PlatformMessage(StepMs() == 0 ? TrEn("pin test: each step sets one line and waits for a key; "
                                       "press one when the socket is empty")
                                : Fill(TrEn("pin test: each step sets one line and waits %s; "
                                            "press a key when the socket is empty"),
                                       {Seconds(StepMs())}));
  WaitForAnswer();
  Stepper s;
  ControlLineSteps(s);
  DataLineSteps(s);
  CounterSteps(s);
  // The automatic part: with no chip driving them, the data lines show the latch.
  std::array<uint8_t, kLatchPatterns> read_back{};
  std::array<uint8_t, kLatchPatterns> latched = LatchPatterns();
  for (int k = 0; k < kLatchPatterns; ++k) {
    LoadDataLatch(latched[k]);
    LoadSerialReader();
    read_back[k] = ReadSerialByte() ^ 0xFF;
  }
  LoadDataLatch(0x00);
  // An unplugged port reads as every line stuck: only a programmer that answers tells.
  if (!ProgrammerAnswers()) return ProgrammerLost();
  standing::Clear();
  std::vector<std::string> faults = DataLineFaults(read_back);
  if (faults.empty()) {
    PlatformMessage(
        TrEn("pin test: the data latch reads back as latched, each line alone high "
             "and alone low: no data line stuck or shorted"));
    return Verdict::kSucceeded;
  }
  std::string list;
  for (const std::string& f : faults) list += (list.empty() ? "" : "; ") + f;
  PlatformMessage(
      Fill(TrEn("pin test: the data latch read back with the socket empty: %s"), {list}));
  return Verdict::kChipFailed;
}
