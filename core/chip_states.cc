// Read-tool line states.
#include "core/chip_states.h"

#include "core/frame.h"
#include "core/port_protocol.h"
#include "core/progress.h"
#include "pc/dos/console.h"

namespace {
constexpr uint8_t kReadLatchValue = 0xFF;
}  // namespace

void EnterWaitingState() {
  SetLine(RESET, 1);
  // One step while RESET holds the counter leaves COUNT resting at 1.
  StepAddress();
  SetVpp(0);
  SetLine(CE_N, 1);
  SetLine(OE_N, 1);
  // Only the write tool drives line 2 by itself: for a 27128 or 2764 it is the program
  // pin, which must rest inactive.
  if (ThisTool == ToolKind::kChipPut) SetLine(A14_PGM, 1);
  SetHighAddress(0, ChipForm);
}

void EnterReadState() {
  SetLine(RESET, 0);
  LoadDataLatch(kReadLatchValue);
  SetLine(OE_N, 0);
  SetLine(CE_N, 0);
}

uint8_t ReadRawAt(uint16_t address) {
  SetHighAddress(static_cast<int16_t>(address >> 12), ChipForm);
  progress::Reach(address);
  LoadSerialReader();
  return ReadSerialByte();
}

void ReadOnSilently(uint32_t from, uint32_t to, AddressForm form, uint8_t* into) {
  for (uint32_t i = from; i < to; ++i) {
    auto a = static_cast<uint16_t>(i);
    SetHighAddress(static_cast<int16_t>(a >> 12), form);
    LoadSerialReader();
    into[a] = ReadSerialByte() ^ 0xFF;
    StepAddress();
    // Nothing goes to the console, where a break is acted on: each page looks for one.
    if ((a & (kChipPageSize - 1)) == kChipPageSize - 1) ActOnPendingBreak();
  }
}

void ReadWholeChip(std::span<uint8_t> bytes) {
  SetVpp(0);
  SetLine(RESET, 1);
  EnterReadState();
  ReadOnSilently(0, static_cast<uint32_t>(bytes.size()), ChipForm, bytes.data());
  LeaveReadState();
}

void LeaveReadState() {
  SetLine(CE_N, 1);
  SetLine(OE_N, 1);
  SetLine(RESET, 1);
}
