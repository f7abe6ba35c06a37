// What the I/O bus needs of anything behind a port address: a printer-port device (the
// ppdev port, the simulated programmer, a port with nothing plugged in, a test's
// recording fake) or the PC's own timer and interrupt controller.
#pragma once

#include <cstdint>
#include <string>

inline constexpr uint8_t kDataRegister = 0;
inline constexpr uint8_t kStatusRegister = 1;
inline constexpr uint8_t kControlRegister = 2;

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  // `reg` is the offset from the device's base: for a printer port 0 data, 1 status,
  // 2 control.
  virtual void Write(uint8_t reg, uint8_t value) = 0;
  virtual uint8_t Read(uint8_t reg) = 0;
  // Whether what the device keeps outside the process (the simulator's chip file) is
  // still what it holds; false with a line saying what changed.
  virtual bool Intact(std::string& why) const {
    (void)why;
    return true;
  }
  // Between the chips of a batch the user has put another chip in: a device that keeps
  // its chip outside the process (the simulator's chip file) takes it up again. False
  // with a line saying why it holds no chip now.
  virtual bool TakeNextChip(std::string& why) {
    (void)why;
    return true;
  }
};

// A device that keeps virtual time: the bus hands it the cost of every access, and it
// lets its own events (timer ticks) fall due on the way.
class VirtualTimeKeeper {
 public:
  virtual ~VirtualTimeKeeper() = default;
  virtual void AdvanceTime(uint64_t ns) = 0;
};

// A port with nothing plugged in: the inputs float, so status reads 0x7F (busy is
// inverted by the port, the other lines are pulled high).
class EmptyPort : public IoDevice {
 public:
  static constexpr uint8_t kIdleStatus = 0x7F;
  void Write(uint8_t reg, uint8_t value) override;
  uint8_t Read(uint8_t reg) override;

 private:
  uint8_t data_ = 0;
  uint8_t control_ = 0x0C;
};
