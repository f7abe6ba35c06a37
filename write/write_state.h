// chipput's own state beyond the named globals: why a load file was refused, whether the
// pulse engine holds vector 8, and the real clock's pulse timing. Held in one place so that
// one assignment of a fresh WriteState puts all of it back (tests run many tools in one
// process).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/image_buffer.h"

struct WriteState {
  // Why ReadImageFile refused a load file, for the English line after the tool's own text.
  std::string load_file_refusal;
  // A raw image's size in bytes, however large, for the line that refuses it as too large;
  // UINT64_MAX for a pipe that passed the largest load file.
  uint64_t image_bytes = 0;
  bool engine_installed = false;
  // The port's accesses were slow enough to stretch the pulses: said before the voltage
  // goes on, and blamed in the timing line after it.
  bool slow_port = false;
  // The quickest of the probe's port accesses, on the real clock before the voltage; 0
  // when not probed.
  uint64_t port_access_ns = 0;
  // Real clock, kept by the tick routine: when the running pulse began and at which
  // window its byte verified (0 before it has).
  uint64_t pulse_start_ns = 0;
  uint8_t verified_at = 0;
  // Real clock: pulses that stayed on more than a tick beyond their 4n ticks, and by how
  // much the longest of them did.
  uint32_t long_pulses = 0;
  uint64_t longest_pulse_excess_ns = 0;
  // Real clock: the longest pulse of the chip, and the byte it programmed (the main flow
  // names the byte before it hands it to the engine).
  uint64_t longest_pulse_ns = 0;
  uint16_t longest_pulse_at = 0;
  uint16_t byte_at = 0;
  // What the chip held across the image's range before programming (--check).
  std::array<uint8_t, kImageBufferSize> chip_read{};
  // The whole chip after a verify pass that found it good: the image's range as verified,
  // the rest as read after it, for the chip sum a label shows.
  std::array<uint8_t, kImageBufferSize> chip{};
  // The image's range as its file gave it, before the serial's and the fix-up word's areas
  // stretched it: only bytes there can be the image's own.
  uint32_t image_file_size = 0;
  // --fix-sum: the chip sum every chip is brought to, once the first chip has set it.
  std::optional<uint16_t> fix_target;
  // Whether `chip` holds the whole chip: not on a slow port, which reads only the image.
  bool chip_whole = false;
  bool operator==(const WriteState&) const = default;
};

extern WriteState Writing;
