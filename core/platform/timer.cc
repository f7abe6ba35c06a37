// Timer channel 0 model. The BIOS left the channel in mode 3 with low-then-high byte
// access, so two data writes make one reload value and no mode command is needed.
#include "core/platform/timer.h"

namespace timer {
namespace {

uint32_t g_reload = 65536;
bool g_low_written = false;
uint8_t g_low = 0;

}  // namespace

void Reset() {
  g_reload = 65536;
  g_low_written = false;
}

void PortWrite(uint16_t port, uint8_t value) {
  if (port != kChannel0Port) return;
  if (!g_low_written) {
    g_low = value;
    g_low_written = true;
    return;
  }
  g_low_written = false;
  uint32_t count = static_cast<uint32_t>(value) << 8 | g_low;
  g_reload = count == 0 ? 65536 : count;
}

uint8_t PortRead(uint16_t) { return 0xFF; }

uint32_t Reload() { return g_reload; }

void RunTicksUntil(uint64_t) {}

}  // namespace timer
