// The simulated EPROM programmer with a chip in its socket, attached to the bus like a
// printer-port device. It works from register values alone: a control latch of eight
// lines taken on the auto-feed pulse, a data latch taken on the strobe pulse, a 12-bit
// address counter, a serial reader, a compare bit, and a chip wired as in its socket.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "base/programmer_lines.h"
#include "pc/machine/io_device.h"
#include "sim/chip_file.h"
#include "sim/sim_descriptor.h"

class SimProgrammer : public IoDevice {
 public:
  // Programming pulses shorter than this leave the chip unchanged.
  static constexpr uint64_t kMinPulseNs = 100000;

  // Line numbers of the control latch.
  enum Line : uint8_t {
    kA12 = A12,
    kA13 = A13,
    kA14Pgm = A14_PGM,
    kVppN = VPP_N,
    kOeN = OE_N,
    kCeN = CE_N,
    kCount = COUNT,
    kReset = RESET
  };

  SimProgrammer(const SimDescriptor& descriptor, std::unique_ptr<ChipFile> chip);

  void Write(uint8_t reg, uint8_t value) override;
  uint8_t Read(uint8_t reg) override;
  bool Intact(std::string& why) const override { return chip_ == nullptr || chip_->StillHeld(why); }
  // FILE opened again, or for a series (`%N`) the next chip's file: whatever it holds now
  // is the chip in the socket (a file removed in between is a new, erased chip). The
  // chip's own counts start over, and the options that name it (`@K`) hold.
  bool TakeNextChip(std::string& why) override;

  // For tests and the trace-free inspection of a run.
  uint8_t LineLevel(int line) const { return lines_[line]; }
  uint8_t DataLatch() const { return data_latch_; }
  uint16_t Counter() const { return counter_; }
  uint32_t ChipAddress() const { return address_; }
  bool Unplugged() const { return unplugged_; }

 private:
  uint32_t ComputeAddress() const;
  bool ChipDrives() const;
  uint8_t ChipOutput() const;
  uint8_t DataLines() const;
  // What the data pins carry when `driven` is put on them.
  uint8_t OnDataLines(uint8_t driven) const;
  void CountFlakyRead();
  bool ProgramCondition() const;
  void SetLineLevel(uint8_t line, uint8_t level);
  void AfterChange();
  void EndPulse(uint64_t now);

  ChipTypeRow socket_;
  SimDescriptor descriptor_;
  // The chip in the socket, counted from 1 as a batch counts its prompts.
  uint32_t chip_number_ = 1;
  SimOptions options_;
  std::unique_ptr<ChipFile> chip_;
  uint32_t chip_size_;

  uint8_t data_reg_ = 0;
  uint8_t control_reg_ = 0x0C;
  // Lines rest high until the first command: voltage off, chip deselected, counter held.
  std::array<uint8_t, 8> lines_ = {1, 1, 1, 1, 1, 1, 1, 1};
  uint8_t data_latch_ = 0xFF;
  uint16_t counter_ = 0;
  uint8_t shift_ = 0;
  uint8_t noise_ = 0x15;
  uint32_t passes_ = 0;
  // The chip address the counter and lines make, kept as they change.
  uint32_t address_ = 0;
  uint32_t last_address_;
  bool unplugged_ = false;

  bool pulse_active_ = false;
  uint64_t pulse_start_ = 0;
  uint32_t pulse_address_ = 0;
  uint8_t pulse_latch_ = 0;
  std::vector<uint8_t> pulse_counts_;
  // Each flaky byte's reads into the serial reader, this chip.
  std::map<uint16_t, uint32_t> flaky_reads_;
};

// Builds the device a parsed descriptor names. On failure returns null with a one-line
// reason; `busy` tells a locked chip file from other failures.
std::unique_ptr<SimProgrammer> OpenSimProgrammer(const SimDescriptor& descriptor,
                                                 std::string& error, bool& busy);
// The same for "sim:..." (the text after the prefix), parsed here.
std::unique_ptr<SimProgrammer> OpenSimProgrammer(std::string_view descriptor, std::string& error,
                                                 bool& busy);
