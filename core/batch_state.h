// What a batch of chips keeps from chip to chip: which chip is under way, how the chips
// ended, the log. Part of the tool core's state (Core.batch).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/batch_log.h"

struct BatchState {
  // The tool's name, as the records give it.
  std::string tool;
  // The chip under way, counted from 1; 0 before the first.
  uint32_t chip = 0;
  // Its prompt was answered and its end is not counted yet.
  bool under_way = false;
  // What went wrong with it, once a failure line has said so.
  std::optional<ChipFailure> failure;
  // Its pulses' timing, where they did not keep their schedule.
  std::optional<ChipTiming> timing;
  // The serial the chip under way carries; a chip that failed leaves it for the next chip.
  std::optional<uint64_t> serial;
  // Serials burned into good chips, the first and the last, and those of failed chips.
  std::optional<uint64_t> first_serial;
  std::optional<uint64_t> last_serial;
  std::vector<uint64_t> failed_serials;
  // The next serial did not fit, or could not be taken: the batch ended before the voltage.
  bool serials_out = false;
  // Its chip sums, once the closing text has given them.
  std::optional<ByteSums> chip_sums;
  uint32_t succeeded = 0;
  struct Failed {
    uint32_t chip;
    std::optional<uint16_t> address;
    bool operator==(const Failed&) const = default;
  };
  std::vector<Failed> failed;
  // The chip an end of the process cut short; 0 for none.
  uint32_t cut_short = 0;
  std::string type;
  // A record's bytes are ImageBuffer's first this many: the chip's, or chipput's image.
  uint32_t record_size = 0;
  int log_fd = -1;
  bool log_failed = false;
  bool programmer_lost = false;
  // The tally line is out: the batch is over.
  bool tallied = false;
  bool operator==(const BatchState&) const = default;
};
