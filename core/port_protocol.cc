// Port protocol. Every operation is a fixed sequence of whole-byte register writes with
// nothing in between; the device contract relies on exactly these sequences:
//
//   LatchPulse          control 3, control 1    (auto-feed pulse: the control latch
//                                                takes the command byte)
//   DataPulse           control 0, control 1    (strobe pulse: the data latch takes
//                                                the data register)
//   SetLine(l, v)       data 2l+v, LatchPulse
//   StepAddress         data 0x0C, LatchPulse, data 0x0D, LatchPulse  (COUNT 0 then 1;
//                       chipget and chipchk: 0x1C, 0x1D)
//   LoadSerialReader    data 0x00, data 0x10    (bit 4 rising loads the reader)
//   ShiftSerialReader   data 0x10, DataPulse, data 0x50, DataPulse, data 0x10, DataPulse
//                       (bit 6 rising shifts)
//   ReadSerialByte      8 x (read status bit 7, ShiftSerialReader), MSB first
#include "core/port_protocol.h"

#include <iterator>

#include "pc/machine/io_bus.h"

ToolKind ThisTool = ToolKind::kChipPut;
uint16_t ProgrammerPort = 0;

namespace {

constexpr uint8_t kControlRest = 0x01;
constexpr uint8_t kControlStrobe = 0x00;
constexpr uint8_t kReadToolCommandBit = 0x10;
constexpr uint8_t kSerialLoad = 0x00;
constexpr uint8_t kSerialShiftMode = 0x10;
constexpr uint8_t kSerialClock = 0x50;

void Data(uint8_t value) { PortOut(ProgrammerPort, value); }
void Control(uint8_t value) { PortOut(ProgrammerPort + 2, value); }
uint8_t Status() { return PortIn(ProgrammerPort + 1); }

uint8_t Command(uint8_t line, uint8_t level) { return static_cast<uint8_t>(2 * line + level); }

constexpr uint8_t kSafeLines[] = {CE_N, OE_N, VPP_N, RESET};
// Rebuilt whole each time the safe end is armed; the stand-in PC's disarm forgets them.
PortWrite g_emergency[1 + 3 * std::size(kSafeLines)];

}  // namespace

void LatchPulse() {
  Control(kControlLatch);
  Control(kControlRest);
}

void DataPulse() {
  Control(kControlStrobe);
  Control(kControlRest);
}

void SetLine(uint8_t line, uint8_t level) {
  Data(Command(line, level));
  LatchPulse();
}

void SetVpp(uint8_t on) { SetLine(VPP_N, on ^ 1); }

void StepAddress() {
  uint8_t extra = ThisTool == ToolKind::kChipPut ? 0 : kReadToolCommandBit;
  Data(Command(COUNT, 0) | extra);
  LatchPulse();
  Data(Command(COUNT, 1) | extra);
  LatchPulse();
}

void SetHighAddress(int16_t page, AddressForm form) {
  SetLine(A12, page & 1);
  SetLine(A13, (page >> 1) & 1);
  if (form == AddressForm::kWide) {
    SetLine(A14_PGM, (page >> 2) & 1);
  } else if (ThisTool != ToolKind::kChipPut) {
    // The read tools keep the program pin of a 27128 or 2764 inactive at all times.
    SetLine(A14_PGM, 1);
  }
}

void LoadDataLatch(uint8_t value) {
  Data(value);
  DataPulse();
}

void LoadSerialReader() {
  Data(kSerialLoad);
  Data(kSerialShiftMode);
}

void ShiftSerialReader() {
  Data(kSerialShiftMode);
  DataPulse();
  Data(kSerialClock);
  DataPulse();
  Data(kSerialShiftMode);
  DataPulse();
}

uint8_t ReadSerialByte() {
  uint8_t v = 0;
  for (int bit = 0; bit < 8; ++bit) {
    uint8_t b = (Status() & kStatusSerialBit) >> 7;
    v = static_cast<uint8_t>(2 * v + b);
    ShiftSerialReader();
  }
  return v;
}

std::span<const PortWrite> SafeEndWrites() {
  PortWrite* writes = g_emergency;
  uint16_t data = ProgrammerPort;
  uint16_t control = static_cast<uint16_t>(ProgrammerPort + 2);
  size_t n = 0;
  writes[n++] = {control, kControlRest};
  for (uint8_t line : kSafeLines) {
    writes[n++] = {data, Command(line, 1)};
    writes[n++] = {control, kControlLatch};
    writes[n++] = {control, kControlRest};
  }
  return g_emergency;
}

uint8_t ReadCompareBit() { return (Status() & kStatusCompareBit) != 0 ? 1 : 0; }
