// The log of a batch (--log=FILE): one JSON object a line for each chip, appended and
// handed to the file as that chip ends, so a batch cut short keeps every record it made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the pattern of a failed chip's bytes points at, as its explanation says it: the
// kind ("data-line", ...) and the figures that show it.
struct ChipDiagnosis {
  std::string kind;
  uint32_t bytes = 0;               // the bytes that differ (or changed, for "unstable")
  std::vector<uint16_t> addresses;  // the first few of them
  std::string line;                 // "D3", "A13"; empty where no line is named
  uint8_t pin = 0;                  // the line's pin in the 28-pin socket
  int level = -1;                   // the level a stuck data line reads at; -1 for none
  uint32_t unstable = 0;            // bytes that changed between readings besides
  bool operator==(const ChipDiagnosis&) const = default;
};

#include "core/chip_report.h"

// What went wrong with a chip, as its failure line says it: the pass, the address, what
// the byte should hold there and what it held; and what the chip read whole showed.
struct ChipFailure {
  std::string pass;  // "programming", "verify", "check", "read"
  uint16_t address = 0;
  uint8_t expected = 0;
  uint8_t actual = 0;
  std::optional<ChipDiagnosis> diagnosis;
  bool operator==(const ChipFailure&) const = default;
};

// What kept a chip's real-clock pulses from their schedule, as the timing line and the
// events' warning give it: ticks that came late and the latest, pulses that ran long and
// the longest overrun.
struct ChipTiming {
  uint32_t late_ticks = 0;
  uint64_t latest_tick_ns = 0;
  uint32_t long_pulses = 0;
  uint64_t longest_overrun_ns = 0;
  bool operator==(const ChipTiming&) const = default;
};

struct ChipRecord {
  std::string time;  // UTC, "2027-01-02T12:34:56Z"
  std::string_view tool;
  uint32_t chip = 0;  // counted from 1
  std::string_view type;
  std::string_view file_role;  // "image" (chipput) or "dump" (chipget)
  std::string_view file;       // as the user named it: any bytes
  uint32_t size = 0;
  uint16_t sum16 = 0;
  uint32_t crc32 = 0;
  // Every byte of the chip, as its label shows it: for a chip that ended well.
  std::optional<ByteSums> chip_sums;
  // The serial the chip was programmed with (--serial).
  std::optional<uint64_t> serial;
  std::string_view result;  // "ok", "failed" or "interrupted"
  std::optional<ChipFailure> failure;
  // Only where the pulses did not keep their schedule.
  std::optional<ChipTiming> timing;
};

// The diagnosis as a JSON object: {"kind":"data-line","bytes":37,"addresses":[...],...}.
std::string DiagnosisObject(const ChipDiagnosis& d);
// `text` as a JSON string, quotes included: valid UTF-8 kept, control characters, quotes
// and backslashes escaped, and a byte that is no part of valid UTF-8 given as U+FFFD.
std::string JsonString(std::string_view text);
// The record as one line of JSON, with its line end.
std::string ChipRecordLine(const ChipRecord& record);
// Now, as the records give the time.
std::string UtcNow();

// A serial's own record: taken from the serial file for chip `chip`, before it is
// programmed ("serial_taken"), or, at the end of a run, taken and burned into no good chip
// ("serial_unused", a gap). A serial_taken without an "ok" record of that serial is a gap
// too, however the run ended.
struct SerialRecord {
  std::string time;
  std::string_view tool;
  uint32_t chip = 0;
  uint64_t serial = 0;
  bool unused = false;
};
std::string SerialRecordLine(const SerialRecord& record);

// Opens (or creates) the log for appending: its descriptor, or -1 with the reason.
int OpenChipLog(const std::string& path, std::string& error);
// Appends the record to the log open at `fd` and hands it to the file (fdatasync on a
// regular file), on its own line, whole or not at all: a regular file that could not take
// it all is cut back to where it began. A pipe or FIFO that takes nothing holds it no
// longer than stall::WriteAll allows, `what` naming it ("--log=FILE"). 0, or the errno
// of why it was not kept (ETIMEDOUT: it took nothing; EINTR: a break came first). With
// `fd` -1 (no log) it does nothing.
int AppendChipRecord(int fd, const ChipRecord& record, std::string_view what);
// The same for a line already made (SerialRecordLine's).
int AppendLogLine(int fd, const std::string& line, std::string_view what);
// Closes the log at `fd`, if open, and sets it to -1.
void CloseChipLog(int& fd);
