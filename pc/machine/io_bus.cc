// I/O bus dispatch and trace. On the real clock accesses come from the main flow and the
// tick thread, so the bus serialises them and the trace shows them in the order the
// devices saw them; on the virtual clock there is one thread and no lock.
#include "pc/machine/io_bus.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "pc/machine/clock.h"
#include "pc/machine/trace.h"

void EmptyPort::Write(uint8_t reg, uint8_t value) {
  if (reg == kDataRegister) data_ = value;
  if (reg == kControlRegister) control_ = value;
}

uint8_t EmptyPort::Read(uint8_t reg) {
  if (reg == kDataRegister) return data_;
  if (reg == kControlRegister) return control_;
  return kIdleStatus;
}

namespace bus {
namespace {

constexpr uint8_t kOpenBusValue = 0xFF;
// Every device sits below 0x400, the ISA I/O space a PC decodes for them.
constexpr uint16_t kPortSpace = 0x400;

struct Route {
  IoDevice* device = nullptr;
  uint8_t reg = 0;
};

std::mutex g_mutex;
// More than one thread accesses the bus (SetShared): each access takes g_mutex.
bool g_threads_share = false;
std::atomic<bool> g_frozen{false};

// Why an access cannot take the plain path, one bit each; the clock's mode (virtual is 0)
// joins them at the access, so one test decides.
constexpr uint8_t kDetourShared = 0x01;
constexpr uint8_t kDetourFrozen = 0x02;
constexpr uint8_t kDetourTraced = 0x04;
static_assert(static_cast<uint8_t>(ClockMode::kVirtual) == 0);
std::atomic<uint8_t> g_detours{0};

void SetDetour(uint8_t bit, bool on) {
  if (on) {
    g_detours.fetch_or(bit, std::memory_order_relaxed);
  } else {
    g_detours.fetch_and(static_cast<uint8_t>(~bit), std::memory_order_relaxed);
  }
}

// The virtual clock with one thread and nobody watching: no lock, no trace, the device
// called at once and time moved on inline unless a tick falls due.
inline bool Plain() {
  return (g_detours.load(std::memory_order_relaxed) |
          static_cast<uint8_t>(pcclock::internal::g_mode)) == 0;
}
std::atomic<uint64_t> g_failed_writes{0};
std::unique_ptr<IoDevice> g_lpt[2];
// Port address to device and register: one lookup per access.
Route g_routes[kPortSpace];
VirtualTimeKeeper* g_keeper = nullptr;
void (*g_observer)(uint16_t port) = nullptr;

// Taken only when a second thread may touch the bus.
class BusLock {
 public:
  BusLock() : held_(g_threads_share) {
    if (held_) g_mutex.lock();
  }
  ~BusLock() {
    if (held_) g_mutex.unlock();
  }

 private:
  bool held_;
};

bool g_tracing = false;

void SetTracing(bool on) {
  g_tracing = on;
  SetDetour(kDetourTraced, on);
}

void Trace(bool out, uint16_t port, uint8_t value) {
  if (g_observer != nullptr) g_observer(port);
  if (trace::Active()) trace::Append(pcclock::NowNs(), out, port, value);
}

// Most runs neither trace nor observe: one test keeps the trace off the access path.
inline bool Tracing() { return g_tracing; }

inline Route Lookup(uint16_t port) { return port < kPortSpace ? g_routes[port] : Route{}; }

void SetRoutes(uint16_t base, uint16_t count, IoDevice* device) {
  for (uint16_t i = 0; i < count; ++i) g_routes[base + i] = {device, static_cast<uint8_t>(i)};
}

void LetAccessTimePass() {
  if (g_keeper != nullptr) {
    g_keeper->AdvanceTime(kPortAccessNs);
  } else {
    pcclock::Advance(kPortAccessNs);
  }
}

void AfterAccess() {
  if (pcclock::Mode() != ClockMode::kVirtual) return;
  LetAccessTimePass();
}

// Nearly every access on the virtual clock ends before the next tick.
inline void AfterPlainAccess() {
  if (!pcclock::AdvanceQuietly(kPortAccessNs)) LetAccessTimePass();
}

}  // namespace

void Attach(int index, std::unique_ptr<IoDevice> device) {
  BusLock lock;
  g_lpt[index] = std::move(device);
  SetRoutes(index == 0 ? kLpt1Base : kLpt2Base, 3, g_lpt[index].get());
}

void AttachSystemDevice(uint16_t port, IoDevice* device) {
  BusLock lock;
  SetRoutes(port, 1, device);
}

void SetTimeKeeper(VirtualTimeKeeper* keeper) { g_keeper = keeper; }

void Freeze() {
  g_frozen.store(true);
  SetDetour(kDetourFrozen, true);
}

void EmergencyWrite(uint16_t port, uint8_t value) {
  Route r = Lookup(port);
  if (r.device != nullptr) r.device->Write(r.reg, value);
}

void NoteFailedWrite() { g_failed_writes.fetch_add(1, std::memory_order_relaxed); }
uint64_t FailedWrites() { return g_failed_writes.load(std::memory_order_relaxed); }

void SetShared(bool shared) {
  // Switched only while a single thread runs, so the lock is never held across it.
  g_threads_share = shared;
  SetDetour(kDetourShared, shared);
}

bool DevicesIntact(std::string& why) {
  for (const std::unique_ptr<IoDevice>& device : g_lpt) {
    if (device && !device->Intact(why)) return false;
  }
  return true;
}

bool NextChipInserted(std::string& why) {
  BusLock lock;
  for (const std::unique_ptr<IoDevice>& device : g_lpt) {
    if (device && !device->TakeNextChip(why)) return false;
  }
  return true;
}

void DetachAll() {
  BusLock lock;
  g_lpt[0].reset();
  g_lpt[1].reset();
  SetRoutes(kLpt1Base, 3, nullptr);
  SetRoutes(kLpt2Base, 3, nullptr);
  trace::Finish();
  SetTracing(g_observer != nullptr);
}

void SetObserverForTesting(void (*observer)(uint16_t port)) {
  BusLock lock;
  g_observer = observer;
  SetTracing(g_observer != nullptr || trace::Active());
}

void StartTrace(int fd, const std::string& path, bool threaded) {
  BusLock lock;
  trace::Start(fd, path, threaded);
  SetTracing(true);
}

}  // namespace bus

namespace bus {
namespace {

// The locked, traced and frozen-aware access, out of line so that the plain path saves no
// registers for it.
[[gnu::noinline]] void PortOutDetour(uint16_t port, uint8_t value) {
  {
    BusLock lock;
    if (g_frozen.load(std::memory_order_relaxed)) return;
    if (Tracing()) Trace(true, port, value);
    Route r = Lookup(port);
    if (r.device != nullptr) r.device->Write(r.reg, value);
  }
  AfterAccess();
}

[[gnu::noinline]] uint8_t PortInDetour(uint16_t port) {
  uint8_t value = kOpenBusValue;
  {
    BusLock lock;
    if (g_frozen.load(std::memory_order_relaxed)) return value;
    Route r = Lookup(port);
    if (r.device != nullptr) value = r.device->Read(r.reg);
    if (Tracing()) Trace(false, port, value);
  }
  AfterAccess();
  return value;
}

}  // namespace
}  // namespace bus

void PortOut(uint16_t port, uint8_t value) {
  if (!bus::Plain()) return bus::PortOutDetour(port, value);
  bus::Route r = bus::Lookup(port);
  if (r.device != nullptr) r.device->Write(r.reg, value);
  bus::AfterPlainAccess();
}

uint8_t PortIn(uint16_t port) {
  if (!bus::Plain()) return bus::PortInDetour(port);
  uint8_t value = bus::kOpenBusValue;
  bus::Route r = bus::Lookup(port);
  if (r.device != nullptr) value = r.device->Read(r.reg);
  bus::AfterPlainAccess();
  return value;
}

uint16_t ReadMemoryWord(uint16_t address) {
  if (address == kBiosLpt1Entry) return bus::g_lpt[0] ? kLpt1Base : 0;
  if (address == kBiosLpt2Entry) return bus::g_lpt[1] ? kLpt2Base : 0;
  return 0;
}
