// What the I/O bus needs of anything attached at a printer port: the ppdev port, the
// simulated programmer, a port with nothing plugged in, or a test's recording fake.
#pragma once

#include <cstdint>

inline constexpr uint8_t kDataRegister = 0;
inline constexpr uint8_t kStatusRegister = 1;
inline constexpr uint8_t kControlRegister = 2;

class LptDevice {
 public:
  virtual ~LptDevice() = default;
  // `reg` is the offset from the port's base: 0 data, 1 status, 2 control.
  virtual void Write(uint8_t reg, uint8_t value) = 0;
  virtual uint8_t Read(uint8_t reg) = 0;
};

// A port with nothing plugged in: the inputs float, so status reads 0x7F (busy is
// inverted by the port, the other lines are pulled high).
class EmptyPort : public LptDevice {
 public:
  static constexpr uint8_t kIdleStatus = 0x7F;
  void Write(uint8_t reg, uint8_t value) override;
  uint8_t Read(uint8_t reg) override;

 private:
  uint8_t data_ = 0;
  uint8_t control_ = 0x0C;
};
