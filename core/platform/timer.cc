// Timer and interrupt model on the virtual clock. The BIOS left channel 0 in mode 3 with
// low-then-high byte access, so two data writes make one reload and no mode command is
// needed. As on the 8259, a tick is not delivered again until the handler has sent the
// end of interrupt, and at most one further request is held meanwhile.
#include "core/platform/timer.h"

#include "core/platform/clock.h"
#include "core/platform/io_bus.h"

namespace timer {
namespace {

constexpr uint32_t kStandardReload = 65536;

uint32_t g_reload = kStandardReload;
bool g_low_written = false;
uint8_t g_low = 0;
uint64_t g_next_tick_ns = 0;
bool g_enabled = true;
bool g_in_service = false;
bool g_held = false;
bool g_delivering = false;
uint32_t g_bios_ticks = 0;
InterruptHandler g_vectors[256] = {};

void BiosTimerHandler() {
  ++g_bios_ticks;
  PortOut(kPicCommandPort, kEndOfInterrupt);
}

// Runs vector 8 for one request, unless one is in service or interrupts are off, in
// which case the request is held.
void Request() {
  if (!g_enabled || g_in_service || g_delivering) {
    g_held = true;
    return;
  }
  g_held = false;
  g_in_service = true;
  g_delivering = true;
  if (InterruptHandler h = g_vectors[kTimerVector]) h();
  g_delivering = false;
}


// A request held while a handler ran is served once that handler has acknowledged: ticks
// stretch but never overlap.
void DeliverHeld() {
  while (g_held && g_enabled && !g_in_service && !g_delivering) Request();
}

}  // namespace

void Reset() {
  g_reload = kStandardReload;
  g_low_written = false;
  g_next_tick_ns = pcclock::NowNs() + TickPeriodNs();
  g_enabled = true;
  g_in_service = false;
  g_held = false;
  g_delivering = false;
  g_bios_ticks = 0;
  for (InterruptHandler& v : g_vectors) v = nullptr;
  g_vectors[kTimerVector] = BiosTimerHandler;
}

void PortWrite(uint16_t port, uint8_t value) {
  if (port == kPicCommandPort) {
    if (value == kEndOfInterrupt) g_in_service = false;
    return;
  }
  if (port != kChannel0Port) return;
  if (!g_low_written) {
    g_low = value;
    g_low_written = true;
    return;
  }
  g_low_written = false;
  uint32_t count = static_cast<uint32_t>(value) << 8 | g_low;
  g_reload = count == 0 ? kStandardReload : count;
  g_next_tick_ns = pcclock::NowNs() + TickPeriodNs();
}

uint8_t PortRead(uint16_t) { return 0xFF; }

uint32_t Reload() { return g_reload; }

uint64_t TickPeriodNs() {
  return static_cast<uint64_t>(g_reload) * 1000000000ull / kInputClockHz;
}

uint32_t BiosTicks() { return g_bios_ticks; }

void RunTicksUntil(uint64_t ns) {
  // A handler's own port accesses move time too; ticks falling due then are held, as
  // the controller would hold them.
  if (g_delivering) {
    while (g_next_tick_ns <= ns) {
      g_held = true;
      g_next_tick_ns += TickPeriodNs();
    }
    return;
  }
  DeliverHeld();
  while (g_next_tick_ns <= ns) {
    uint64_t at = g_next_tick_ns;
    g_next_tick_ns += TickPeriodNs();
    if (at > pcclock::NowNs()) pcclock::SetVirtualNow(at);
    Request();
    DeliverHeld();
  }
}

}  // namespace timer

InterruptHandler GetVector(uint8_t n) { return timer::g_vectors[n]; }

void SetVector(uint8_t n, InterruptHandler handler) { timer::g_vectors[n] = handler; }

void DisableInterrupts() { timer::g_enabled = false; }

void EnableInterrupts() {
  timer::g_enabled = true;
  timer::DeliverHeld();
}

void WaitForInterrupt() {
  uint64_t now = pcclock::NowNs();
  uint64_t next = timer::g_next_tick_ns;
  pcclock::Advance(next > now ? next - now : 0);
}
