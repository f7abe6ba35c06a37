// The I/O bus: port accesses dispatched to the devices behind them (the two printer ports,
// the timer and the interrupt controller), the BIOS printer-port table, and the trace of
// every access.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/pc_ports.h"
#include "pc/machine/io_device.h"

inline constexpr uint16_t kBiosLpt1Entry = 0x0408;
inline constexpr uint16_t kBiosLpt2Entry = 0x040A;

void PortOut(uint16_t port, uint8_t value);
uint8_t PortIn(uint16_t port);
// BIOS data area words; the printer-port entries hold a base only where a port exists.
uint16_t ReadMemoryWord(uint16_t address);

namespace bus {

// The printer port (0 LPT1, 1 LPT2) and register an address names; false for any other.
inline bool PrinterRegister(uint16_t port, int& index, uint8_t& reg) {
  for (index = 0; index < 2; ++index) {
    uint16_t base = index == 0 ? kLpt1Base : kLpt2Base;
    if (port >= base && port < base + 3) {
      reg = static_cast<uint8_t>(port - base);
      return true;
    }
  }
  return false;
}

// What one port access costs in virtual time.
inline constexpr uint64_t kPortAccessNs = 1000;

// `index` 0 is LPT1, 1 is LPT2. A null device means no port at that place.
void Attach(int index, std::unique_ptr<IoDevice> device);
// The PC's own device at a single port address (the timer's channel 0, the interrupt
// controller); it stays attached for the whole run. Register 0 is the address itself.
void AttachSystemDevice(uint16_t port, IoDevice* device);
// Who lets virtual time pass after each access; without one the clock just moves on.
void SetTimeKeeper(VirtualTimeKeeper* keeper);
// Accesses from more than one thread (the real clock's tick thread) are serialised;
// with a single thread the bus takes no lock.
void SetShared(bool shared);
// A crash: from now on the bus ignores every access but the emergency writes, which go to
// the device at once, with no lock, trace or time.
void Freeze();
void EmergencyWrite(uint16_t port, uint8_t value);
// Writes a device could not make (a ppdev ioctl that failed), counted over the run.
void NoteFailedWrite();
uint64_t FailedWrites();
// Asks every printer-port device whether it is intact (see IoDevice::Intact).
bool DevicesIntact(std::string& why);
// Tells every printer-port device that the next chip of a batch is in (see
// IoDevice::TakeNextChip).
bool NextChipInserted(std::string& why);
// Releases the printer-port devices (a ppdev claim, a chip file lock) and ends the trace.
void DetachAll();

// One line per port access, appended to `fd` (opened for `path`); `threaded` when the
// tick thread will make accesses too.
void StartTrace(int fd, const std::string& path, bool threaded);
// Called for every port access, under the bus lock, so tests can see who made it.
void SetObserverForTesting(void (*observer)(uint16_t port));

}  // namespace bus
