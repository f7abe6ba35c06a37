// I/O bus dispatch and trace. Accesses may come from the main flow and from the tick
// thread of the real clock, so the bus serialises them; the trace then shows them in
// the order the devices saw them.
#include "core/platform/io_bus.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "core/platform/clock.h"
#include "core/platform/console.h"
#include "core/platform/timer.h"

// Sends each port access to the printer device or timer model at that address, records it, then
// charges the clock for it. The device call and its trace entry share one hold of the lock. Trace
// text gathers in memory and is written out in blocks, on an explicit flush or at detach. An
// attached device is owned here until it is replaced or detached.
void EmptyPort::Write(uint8_t reg, uint8_t value) {
  if (reg == kDataRegister) data_ = value;
  if (reg == kControlRegister) control_ = value;
}

// Data and control read back the last value written, 0 and 0x0C before that; a status write
// changes nothing.
uint8_t EmptyPort::Read(uint8_t reg) {
  if (reg == kDataRegister) return data_;
  if (reg == kControlRegister) return control_;
  return kIdleStatus;
}

namespace bus {
namespace {

constexpr size_t kTraceFlushBytes = 1 << 16;
constexpr uint8_t kOpenBusValue = 0xFF;

// Recursive because Trace and DetachAll call FlushTrace, which locks again, while they already
// hold it.
std::recursive_mutex g_mutex;
std::unique_ptr<LptDevice> g_lpt[2];
int g_trace_fd = -1;
void (*g_observer)(uint16_t port) = nullptr;
std::string g_trace;

// Call with the lock held. The observer runs even when no trace is open.
void Trace(uint64_t ns, bool out, uint16_t port, uint8_t value) {
  if (g_observer != nullptr) g_observer(port);
  if (g_trace_fd < 0) return;
  g_trace += TraceLine(ns, out, port, value);
  if (g_trace.size() >= kTraceFlushBytes) FlushTrace();
}

// The printer port whose three registers include `port`, and the register's offset.
LptDevice* Route(uint16_t port, uint8_t& reg) {
  for (int i = 0; i < 2; ++i) {
    uint16_t base = i == 0 ? kLpt1Base : kLpt2Base;
    // Port 0x37A gives register 2 of LPT1; 0x37B belongs to neither port.
    if (port >= base && port <= base + 2) {
      reg = static_cast<uint8_t>(port - base);
      // Null for an empty slot, so the access goes on as if no printer port matched and a read
      // gives 0xFF.
      return g_lpt[i].get();
    }
  }
  return nullptr;
}

}  // namespace

void Attach(int index, std::unique_ptr<LptDevice> device) {
  std::lock_guard lock(g_mutex);
  g_lpt[index] = std::move(device);
}

LptDevice* Device(int index) { return g_lpt[index].get(); }

void DetachAll() {
  std::lock_guard lock(g_mutex);
  g_lpt[0].reset();
  g_lpt[1].reset();
  // Must precede the reset of g_trace_fd: without a descriptor, FlushTrace discards the gathered
  // text.
  FlushTrace();
  if (g_trace_fd >= 0) close(g_trace_fd);
  g_trace_fd = -1;
}

void SetObserverForTesting(void (*observer)(uint16_t port)) {
  std::lock_guard lock(g_mutex);
  g_observer = observer;
}

void StartTrace(int fd) {
  std::lock_guard lock(g_mutex);
  g_trace_fd = fd;
  g_trace.clear();
}

void FlushTrace() {
  std::lock_guard lock(g_mutex);
  if (g_trace_fd >= 0 && !g_trace.empty()) console::WriteAll(g_trace_fd, g_trace);
  g_trace.clear();
}

std::string TraceLine(uint64_t ns, bool out, uint16_t port, uint8_t value) {
  char line[64];
  // 1234567 ns, a write of 0x0C to 0x378, gives "1234.567 out 378 0c": microseconds, then hex.
  snprintf(line, sizeof line, "%llu.%03llu %s %x %02x\n",
           static_cast<unsigned long long>(ns / 1000), static_cast<unsigned long long>(ns % 1000),
           out ? "out" : "in", port, value);
  return line;
}

}  // namespace bus

void PortOut(uint16_t port, uint8_t value) {
  {
    std::lock_guard lock(bus::g_mutex);
    bus::Trace(pcclock::NowNs(), true, port, value);
    uint8_t reg = 0;
    if (LptDevice* dev = bus::Route(port, reg)) {
      dev->Write(reg, value);
    } else if (port == timer::kChannel0Port || port == timer::kPicCommandPort) {
      timer::PortWrite(port, value);
    }
  }
  // Outside the lock, so nothing that the passing of time sets off runs while this access holds
  // the bus.
  pcclock::Advance(pcclock::kPortAccessNs);
}

uint8_t PortIn(uint16_t port) {
  uint8_t value = bus::kOpenBusValue;
  {
    std::lock_guard lock(bus::g_mutex);
    uint8_t reg = 0;
    if (LptDevice* dev = bus::Route(port, reg)) {
      value = dev->Read(reg);
    } else if (port == timer::kChannel0Port || port == timer::kPicCommandPort) {
      value = timer::PortRead(port);
    }
    // Traced after the device call, unlike a write, because the value is known only now.
    bus::Trace(pcclock::NowNs(), false, port, value);
  }
  pcclock::Advance(pcclock::kPortAccessNs);
  return value;
}

uint16_t ReadMemoryWord(uint16_t address) {
  // Any attached device counts as a port, even an EmptyPort.
  if (address == kBiosLpt1Entry) return bus::g_lpt[0] ? kLpt1Base : 0;
  if (address == kBiosLpt2Entry) return bus::g_lpt[1] ? kLpt2Base : 0;
  return 0;
}
