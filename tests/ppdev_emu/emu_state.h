// The ppdev emulator's live state: a file mapping the emulated port keeps current while a
// tool runs, and which outlives the tool, so a test sees the lines from the port's side.
#pragma once

#include <atomic>
#include <cstdint>

namespace emu {

inline constexpr uint32_t kMagic = 0x45505044;  // "DPPE"
inline constexpr uint32_t kLogEntries = 1u << 20;
inline constexpr uint32_t kPulseEntries = 1u << 16;

// One ioctl as the port saw it.
struct LogEntry {
  uint32_t request;
  int32_t value;   // written or read; the mode for PPSETMODE and PPDATADIR
  uint8_t failed;  // the call returned an error
  uint16_t error;  // its errno
  int32_t tid;     // the calling thread
  uint64_t ns;     // CLOCK_MONOTONIC
};

struct LiveState {
  uint32_t magic;
  int32_t server_pid;
  std::atomic<uint32_t> open_files;  // 1 while a tool (or a process it forked) holds it
  std::atomic<uint32_t> claimed;
  // The programmer's control lines (1 = high), data and control registers.
  std::atomic<uint8_t> lines[8];
  std::atomic<uint8_t> data_register;
  std::atomic<uint8_t> control_register;
  // The chip's programming condition (voltage on, chip selected, outputs off, and the
  // program pin low where the chip has one), and since when (0 while it does not hold).
  std::atomic<uint8_t> programming;
  std::atomic<uint64_t> programming_since_ns;
  std::atomic<uint64_t> voltage_on_since_ns;  // 0 while the voltage is off
  std::atomic<uint64_t> voltage_off_at_ns;    // the last switch-off
  std::atomic<uint32_t> pulse_count;          // programming stretches that ended
  std::atomic<uint32_t> log_count;
  uint32_t pulse_ns[kPulseEntries];
  LogEntry log[kLogEntries];
};

// Line numbers of the programmer's control latch.
inline constexpr int kVppN = 3;
inline constexpr int kOeN = 4;
inline constexpr int kCeN = 5;
inline constexpr int kReset = 7;

}  // namespace emu
