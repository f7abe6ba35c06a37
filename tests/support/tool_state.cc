// Tool state reset for the unit tests.
#include "tests/support/tool_state.h"

#include <unistd.h>

#include <cstring>

#include "core/core_state.h"
#include "core/frame.h"
#include "core/image_buffer.h"
#include "core/port_protocol.h"
#include "pc/end/ending.h"
#include "wiring/wiring.h"
#include "write/image_file.h"
#include "write/pulse_engine.h"
#include "write/write_state.h"

void ResetToolState() {
  ChipType = {};
  ChipSize = 0;
  ChipPulsesOnCe = 0;
  ChipForm = AddressForm::kWide;
  ThisTool = ToolKind::kChipPut;
  ProgrammerPort = 0;
  std::memset(ImageBuffer, 0, sizeof ImageBuffer);
  ImageSize = 0;
  PulseCounter = kPulseIdle;
  WorkByte = 0;
  SavedTimerVector = nullptr;
  // An image file a presence test left open goes with the state that held it.
  if (Core.image_file.fd >= 0) close(Core.image_file.fd);
  Core = CoreState{};
  Writing = WriteState{};
  Wiring = WiringState{};
  SetSafeEndHook(nullptr);
}
