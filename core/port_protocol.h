// The programmer's wire protocol on the printer port: command bytes for its eight control
// lines, the data latch, the address counter, the serial reader and the compare bit.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/chip_types.h"
#include "base/programmer_lines.h"
#include "pc/end/ending.h"

// The three tools drive the same protocol with three small differences, chosen by the
// tool at start-up: only chipput sets line 2 by itself, chipget and chipchk step the
// counter with bit 4 set in the command byte, and their narrow address form ends with
// line 2 high.
enum class ToolKind : uint8_t { kChipPut, kChipGet, kChipChk };
extern ToolKind ThisTool;

// The tool's name, as its banner, help, refusals and completions give it.
constexpr std::string_view ToolName(ToolKind tool) {
  constexpr std::string_view kNames[] = {"chipput", "chipget", "chipchk"};
  return kNames[static_cast<int>(tool)];
}

// Base of the printer port the programmer answered on; data +0, status +1, control +2.
extern uint16_t ProgrammerPort;

inline constexpr uint8_t kStatusSerialBit = 0x80;
inline constexpr uint8_t kStatusCompareBit = 0x40;

void LatchPulse();
void DataPulse();
void SetLine(uint8_t line, uint8_t level);
void SetVpp(uint8_t on);
void StepAddress();
void SetHighAddress(int16_t page, AddressForm form);
void LoadDataLatch(uint8_t value);
void LoadSerialReader();
void ShiftSerialReader();
// The safe state of the programmer's port as bare register writes, for a crash that can
// call no tool code and for the guardian outside the process, who both replay them: the
// control line back at rest first (a command half sent leaves the auto-feed high, and the
// latch takes only a rising edge), then CE_N 1, OE_N 1, VPP_N 1 and RESET 1, each latched
// as SetLine latches it. The writes stay valid until the next call.
std::span<const PortWrite> SafeEndWrites();
// The complement of the byte on the programmer's data lines.
uint8_t ReadSerialByte();
// 1 when the chip's byte differs from the data latch's.
uint8_t ReadCompareBit();
