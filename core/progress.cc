// The progress sink.
#include "core/progress.h"

#include <unistd.h>

#include <string>

#include "core/core_state.h"
#include "core/events.h"
#include "core/options.h"
#include "core/progress_percent.h"
#include "pc/dos/console.h"
#include "pc/end/standing.h"
#include "pc/machine/clock.h"

namespace progress {
namespace {

// Before the first byte is done: one verify window with its over-program pulse, and the
// hand-off back to the tick routine.
constexpr uint64_t kFirstGuessTicksPerByte = 5;
// A pass without a schedule, before its first address is done.
constexpr uint64_t kFirstGuessNsPerAddress = 2000000;
constexpr uint8_t kAddressWidth = 5;
constexpr uint8_t kPercentWidth = 4;
// The programming field is address, percentage and '%'; the others the address alone.
constexpr size_t kProgramFieldBackspaces = 10;
constexpr size_t kAddressFieldBackspaces = 5;

ProgressState& Pass() { return Core.progress; }

// The field goes out where someone watches it: a terminal under `auto`.
bool FieldShown() {
  switch (options::Current().progress) {
    case ProgressMode::kAlways:
      return true;
    case ProgressMode::kNever:
      return false;
    case ProgressMode::kAuto:
      break;
  }
  return isatty(console::Fd()) == 1;
}

std::string Field(uint32_t address) {
  std::string field = FormatNumber(static_cast<uint16_t>(address), kAddressWidth);
  if (Pass().phase != Phase::kProgram) return field.append(kAddressFieldBackspaces, kBs);
  field += FormatNumber(Percent(address), kPercentWidth);
  field += '%';
  return field.append(kProgramFieldBackspaces, kBs);
}

void TellStanding() { standing::Estimate(RemainingNs()); }

}  // namespace

void Begin(Phase phase, uint32_t size, uint64_t lead_ns, uint64_t tick_ns) {
  Pass().phase = phase;
  Pass().size = size;
  Pass().reached = 0;
  Pass().started_ns = pcclock::NowNs();
  Pass().lead_ns = lead_ns;
  Pass().ticks_done = 0;
  Pass().tick_ns = tick_ns;
  Pass().shown = FieldShown();
  standing::Reach(0);
  TellStanding();
  events::PassStart(phase, size);
}

void Schedule(uint64_t ticks_done) { Pass().ticks_done = ticks_done; }

void Reach(uint32_t address) {
  Pass().reached = address;
  standing::Reach(address);
  TellStanding();
  if (events::On()) {
    events::Progress(Pass().phase, address, Pass().size, Percent(address), ElapsedNs(),
                     RemainingNs(), false);
  }
  // Without the field its moment stays: a break is still heard here.
  if (!Pass().shown) {
    ActOnPendingBreak();
    return;
  }
  WriteText(Field(address));
}

void End(bool whole) {
  if (whole) Pass().reached = Pass().size;
  if (!events::On()) return;
  events::Progress(Pass().phase, Pass().reached, Pass().size, Percent(Pass().reached), ElapsedNs(),
                   RemainingNs(), true);
  events::PassEnd(Pass().phase, whole, Pass().reached);
}

uint64_t ElapsedNs() { return pcclock::NowNs() - Pass().started_ns; }

uint64_t RemainingNs() {
  uint64_t left = Pass().size > Pass().reached ? Pass().size - Pass().reached : 0;
  uint64_t elapsed = ElapsedNs();
  uint64_t lead = Pass().lead_ns > elapsed ? Pass().lead_ns - elapsed : 0;
  if (Pass().tick_ns != 0) {
    // The schedule: the ticks the bytes so far were given, as many again for each byte
    // left. How late the clock's ticks came does not enter it.
    uint64_t ticks = Pass().reached == 0 ? left * kFirstGuessTicksPerByte
                                         : Pass().ticks_done * left / Pass().reached;
    return lead + ticks * Pass().tick_ns;
  }
  if (Pass().reached == 0) return lead + left * kFirstGuessNsPerAddress;
  uint64_t spent = elapsed > Pass().lead_ns ? elapsed - Pass().lead_ns : 0;
  return spent / Pass().reached * left;
}

uint16_t Percent(uint32_t address) {
  if (Pass().size == 0) return 0;
  if (address >= Pass().size) return 100;
  return ProgressPercent(static_cast<uint16_t>(address), Pass().size);
}

}  // namespace progress
