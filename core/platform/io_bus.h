// The I/O bus: port accesses dispatched to the printer ports, timer and interrupt
// controller, the BIOS printer-port table, and the trace of every access.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/platform/lpt_device.h"

inline constexpr uint16_t kLpt1Base = 0x378;
inline constexpr uint16_t kLpt2Base = 0x278;
inline constexpr uint16_t kBiosLpt1Entry = 0x0408;
inline constexpr uint16_t kBiosLpt2Entry = 0x040A;

void PortOut(uint16_t port, uint8_t value);
uint8_t PortIn(uint16_t port);
// BIOS data area words; the printer-port entries hold a base only where a port exists.
uint16_t ReadMemoryWord(uint16_t address);

namespace bus {

// `index` 0 is LPT1, 1 is LPT2. A null device means no port at that place.
void Attach(int index, std::unique_ptr<LptDevice> device);
LptDevice* Device(int index);
// Releases every device (a ppdev claim, a chip file lock) and flushes the trace.
void DetachAll();

// One line per port access, appended to `fd`.
void StartTrace(int fd);
void FlushTrace();
// Called for every port access, under the bus lock, so tests can see who made it.
void SetObserverForTesting(void (*observer)(uint16_t port));

// Formats one trace line, for the trace and its tests.
std::string TraceLine(uint64_t ns, bool out, uint16_t port, uint8_t value);

}  // namespace bus
