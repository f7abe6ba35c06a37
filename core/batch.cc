// A batch of chips: numbering, the record of each chip, the tally.
#include "core/batch.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/paths.h"
#include "core/chip_report.h"
#include "core/core_state.h"
#include "core/image_buffer.h"
#include "core/options.h"
#include "core/port_protocol.h"
#include "pc/dos/console.h"
#include "pc/end/args.h"
#include "pc/end/ending.h"
#include "pc/end/language.h"
#include "pc/end/message.h"
#include "pc/end/stall.h"
#include "wiring/wiring.h"

namespace {

// What a good chip of this run went through.
BatchWork Work() {
  // Asked first, so verify_only plays no part for a dump.
  if (ThisTool == ToolKind::kChipGet) return BatchWork::kRead;
  return options::Current().verify_only ? BatchWork::kVerified : BatchWork::kProgrammed;
}

// The chip's record, as it stands when it ends with `result`.
ChipRecord RecordOf(std::string_view result, const std::string& file) {
  const BatchState& b = Core.batch;
  // The sums cover the first record_size bytes of ImageBuffer: the chip's size from StartBatch,
  // until NoteImageSize replaces it. They are computed as the record is made, so the buffer must
  // still hold this chip's bytes.
  std::span<const uint8_t> bytes(ImageBuffer, b.record_size);
  ChipRecord r;
  r.time = UtcNow();
  r.tool = b.tool;
  r.chip = b.chip;
  r.type = b.type;
  r.file_role = ThisTool == ToolKind::kChipGet ? "dump" : "image";
  r.file = file;
  r.size = b.record_size;
  r.sum16 = ByteSum(bytes);
  r.crc32 = Crc32(bytes);
  r.result = result;
  // A noted failure goes into an "interrupted" record as well as a "failed" one; the chip's own
  // sums go only into an "ok" one.
  if (result != "ok") r.failure = b.failure;
  if (result == "ok") r.chip_sums = b.chip_sums;
  r.serial = b.serial;
  r.timing = b.timing;
  return r;
}

// Appends the record; a log that no longer takes one stops the batch after this chip. A
// break that came while it took nothing ends the run, which names the log.
void Append(const ChipRecord& record) {
  const std::string& log = options::Current().log_file;
  int err = AppendChipRecord(Core.batch.log_fd, record, "--log=" + log);
  if (err == 0) return;
  // Set for a break too: AnotherChip then answers no, and EndBatch gets to act on the pending
  // break.
  Core.batch.log_failed = true;
  if (err == EINTR) return;
  std::string why = err == ETIMEDOUT ? Fill(TrEn("it took nothing for %s s"),
                                            {std::to_string(stall::kLimitMs / 1000)})
                                     : std::string(std::strerror(err));
  PlatformMessage(
      Fill(TrEn("--log=%s: the record of chip %s could not be written (%s); the batch stops here"),
           {log, std::to_string(record.chip), why}));
}

std::string ChipFile() {
  return ThisTool == ToolKind::kChipGet ? DumpName() : std::string(ArgText(1));
}

// At any end the batch did not reach itself (a break, a lost programmer, a run-time error,
// a signal): the chip under way is recorded as interrupted, and the batch is counted.
// A serial taken and burned into no good chip, at the end of the run: its record names the
// gap.
void RecordUnusedSerial() {
  BatchState& b = Core.batch;
  // EndOfChip clears the serial when a chip verifies, so one still held here went into no verified
  // chip. A log that has failed is not tried again.
  if (!b.serial || b.log_failed) return;
  const std::string what = "--log=" + options::Current().log_file;
  if (AppendLogLine(b.log_fd, SerialRecordLine({UtcNow(), b.tool, b.chip, *b.serial, true}),
                    what) != 0) {
    b.log_failed = true;
  }
}

void EndCutShort() {
  BatchState& b = Core.batch;
  // EndBatch sets tallied before it ends the process, so this hook then adds no second record or
  // tally.
  if (b.tallied) return;
  if (b.under_way) {
    // Cleared before the append, so that coming here again during it would not record the chip
    // twice.
    b.under_way = false;
    b.cut_short = b.chip;
    Append(RecordOf("interrupted", ChipFile()));
  }
  RecordUnusedSerial();
  CloseChipLog(b.log_fd);
  b.tallied = true;
  if (options::Current().batch) PlatformMessage(TallyText(b, Work()));
}

// "; serials 1 to 4 burned, serial 3 failed once; serial 5 taken and not burned (a gap, in
// the log)", after the tally's counts.
std::string SerialTally(const BatchState& b) {
  std::string text;
  if (b.first_serial) {
    // Verified chips with serials 7, 8 and 9 leave first 7 and last 9, told as a range; a single
    // one leaves both equal.
    text += b.first_serial == b.last_serial
                ? Fill(TrEn("; serial %s burned"), {std::to_string(*b.first_serial)})
                : Fill(TrEn("; serials %s to %s burned"),
                       {std::to_string(*b.first_serial), std::to_string(*b.last_serial)});
  }
  if (!b.failed_serials.empty()) {
    // One entry per failed chip, not per serial: serial 3 failing on two chips in a row reads "3,
    // 3", in the plural.
    std::string which;
    for (uint64_t s : b.failed_serials) which += (which.empty() ? "" : ", ") + std::to_string(s);
    text +=
        Fill(TrEnN("; failed with serial %s", "; failed with serials %s", b.failed_serials.size()),
             {which});
  }
  if (b.serial) {
    text += Fill(TrEn("; serial %s taken and not burned (a gap, in the log)"),
                 {std::to_string(*b.serial)});
  }
  return text;
}

}  // namespace

bool DumpsNumbered() {
  std::string name(ArgText(1));
  struct stat st {};
  // A name stat cannot reach counts as a file still to be made, so it is numbered. stat follows
  // links, so a link to a device is treated as the device.
  return name != "-" &&
         (stat(name.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

std::string DumpName() {
  std::string name(ArgText(1));
  return DumpsNumbered() ? base::NumberedName(name, Core.batch.chip) : name;
}

void NoteChipFailure(std::string_view pass, uint16_t address, uint8_t expected, uint8_t actual) {
  // Replaces any earlier failure of this chip, its diagnosis included.
  Core.batch.failure = ChipFailure{std::string(pass), address, expected, actual, {}};
}

void NoteChipDiagnosis(const ChipDiagnosis& diagnosis) {
  // Dropped unless a failure was noted first, so NoteChipFailure has to come before this.
  if (Core.batch.failure) Core.batch.failure->diagnosis = diagnosis;
}

void NoteChipSums(const ByteSums& sums) { Core.batch.chip_sums = sums; }

void NoteChipTiming(const ChipTiming& timing) { Core.batch.timing = timing; }

void NoteImageSize(uint32_t size) { Core.batch.record_size = size; }

std::string TallyText(const BatchState& b, BatchWork work) {
  // cut_short is a chip's number, 0 for none, so it adds one at most: 4 succeeded, 1 failed and
  // chip 6 cut short make 6. A chip whose prompt was never answered is in none of the three.
  uint64_t chips = b.succeeded + b.failed.size() + (b.cut_short != 0 ? 1 : 0);
  std::string count = std::to_string(chips), good = std::to_string(b.succeeded);
  std::string text;
  switch (work) {
    case BatchWork::kProgrammed:
      text = Fill(TrEnN("%s chip: %s programmed and verified",
                        "%s chips: %s programmed and verified", chips),
                  {count, good});
      break;
    case BatchWork::kVerified:
      text = Fill(TrEnN("%s chip: %s verified", "%s chips: %s verified", chips), {count, good});
      break;
    case BatchWork::kRead:
      text = Fill(TrEnN("%s chip: %s read and verified", "%s chips: %s read and verified", chips),
                  {count, good});
      break;
  }
  if (!b.failed.empty()) {
    std::string which;
    for (const BatchState::Failed& f : b.failed) {
      if (!which.empty()) which += ", ";
      // The address is absent when the chip failed without NoteChipFailure being called for it.
      which += f.address
                   ? Fill(TrEn("chip %s at %s"), {std::to_string(f.chip), HexAddress(*f.address)})
                   : Fill(TrEn("chip %s"), {std::to_string(f.chip)});
    }
    text += Fill(TrEn(", %s failed (%s)"), {std::to_string(b.failed.size()), which});
  }
  if (b.cut_short != 0)
    text += Fill(TrEn(", 1 cut short (chip %s)"), {std::to_string(b.cut_short)});
  return text + SerialTally(b);
}

bool Batched() { return options::Current().batch || !options::Current().log_file.empty(); }

bool BatchPrompting() { return options::Current().batch; }

void StartBatch(std::string_view tool, std::string_view type, uint32_t chip_size) {
  Core.batch.tool = tool;
  Core.batch.type = type;
  Core.batch.record_size = chip_size;
  const std::string& log = options::Current().log_file;
  std::string error;
  // Without --log the first test stops here and log_fd keeps its value; a negative one makes every
  // append succeed without writing.
  if (!log.empty() && (Core.batch.log_fd = OpenChipLog(log, error)) < 0) {
    PlatformMessage(
        Fill(TrEn("--log=%s: cannot be opened (%s); name a file you may write"), {log, error}));
    EndProcess(exit_code::kCannotCreate);
  }
  // Arranged only once the log is open, so a log that cannot be opened ends the run without a
  // tally.
  OnEveryEnd(EndCutShort);
}

void BeginChip() {
  BatchState& b = Core.batch;
  ++b.chip;
  CheckFilesOfChip(b.chip);
  // The serial is not reset with the rest below: one left by a failed chip is still held for this
  // chip.
  b.under_way = false;
  b.failure.reset();
  b.timing.reset();
  b.chip_sums.reset();
}

void ChipStarted() {
  // Until this is set, EndOfChip and EndCutShort record nothing for the chip, so input ending at
  // the prompt leaves no record of it.
  if (Batched()) Core.batch.under_way = true;
}

void EndOfChip(Verdict verdict) {
  BatchState& b = Core.batch;
  if (!b.under_way) return;
  // Cleared before the append below, so a break during it does not make EndCutShort record the
  // chip again as interrupted.
  b.under_way = false;
  std::string_view result = "ok";
  if (verdict == Verdict::kSucceeded) {
    ++b.succeeded;
  } else if (verdict == Verdict::kChipFailed) {
    std::optional<uint16_t> address;
    if (b.failure) address = b.failure->address;
    b.failed.push_back({b.chip, address});
    result = "failed";
  } else {
    b.cut_short = b.chip;
    // This verdict decides EndBatch's exit code ahead of any failed chip or log.
    b.programmer_lost = true;
    result = "interrupted";
  }
  // Comes before the serial is settled: RecordOf reads b.serial, and resetting it first would
  // leave a good chip's record without its serial.
  Append(RecordOf(result, ChipFile()));
  if (!b.serial) return;
  // Only a chip that verifies uses its serial up; a failed one leaves it for the next chip.
  if (verdict == Verdict::kSucceeded) {
    if (!b.first_serial) b.first_serial = b.serial;
    b.last_serial = b.serial;
    b.serial.reset();
  } else if (verdict == Verdict::kChipFailed) {
    // The serial itself stays in b.serial. On a lost programmer it stays too, and
    // RecordUnusedSerial then logs it as a gap.
    b.failed_serials.push_back(*b.serial);
  }
}

bool NoteSerialTaken(uint64_t serial) {
  BatchState& b = Core.batch;
  const std::string& log = options::Current().log_file;
  int err = AppendLogLine(b.log_fd, SerialRecordLine({UtcNow(), b.tool, b.chip, serial, false}),
                          "--log=" + log);
  if (err == 0) {
    // Held only once its "serial_taken" line is written, so a serial the log refused is never
    // burned into a record or tallied as a gap.
    b.serial = serial;
    return true;
  }
  b.log_failed = true;
  // A break that came while the log took nothing ends the run, which names the log.
  if (err == EINTR) return false;
  PlatformMessage(Fill(TrEn("--log=%s: serial %s could not be recorded (%s); it is not taken, "
                            "and the batch stops here"),
                       {log, std::to_string(serial), std::strerror(err)}));
  return false;
}

void NoteSerialsOut() { Core.batch.serials_out = true; }

bool AnotherChip() {
  const BatchState& b = Core.batch;
  const ToolOptions& o = options::Current();
  // With --log alone, batch is false and the run ends after its one chip.
  if (!o.batch || b.log_failed) return false;
  // A batch_size of 0 sets no limit. With 5, chip 4 is followed by another (4 < 5) and chip 5 is
  // not.
  return o.batch_size == 0 || b.chip < o.batch_size;
}

std::string NextChipLine(bool terminal) {
  std::string chip = std::to_string(Core.batch.chip);
  uint32_t size = options::Current().batch_size;
  // The first chip's line leaves out how to end the batch; the hint starts with chip 2.
  bool later = Core.batch.chip >= 2;
  if (size != 0) {
    std::string of = std::to_string(size);
    if (!later) return Fill(TrEn("chip %s of %s"), {chip, of});
    return Fill(terminal ? TrEn("chip %s of %s; Ctrl-D at the prompt ends the batch")
                         : TrEn("chip %s of %s; the end of input at the prompt ends the batch"),
                {chip, of});
  }
  if (!later) return Fill(TrEn("chip %s"), {chip});
  return Fill(terminal ? TrEn("chip %s; Ctrl-D at the prompt ends the batch")
                       : TrEn("chip %s; the end of input at the prompt ends the batch"),
              {chip});
}

void EndBatch() {
  // A break that stopped the log's record ends the run as a break.
  ActOnPendingBreak();
  BatchState& b = Core.batch;
  // Needs the log still open, so it goes before CloseChipLog.
  RecordUnusedSerial();
  CloseChipLog(b.log_fd);
  // Set before EndProcess, whose end hook EndCutShort would otherwise tally the batch a second
  // time.
  b.tallied = true;
  if (options::Current().batch) PlatformMessage(TallyText(b, Work()));
  // The first match wins: a batch with a failed chip that then lost its programmer exits with
  // kNoProgrammer, not kChipFailed.
  uint8_t code = b.programmer_lost   ? exit_code::kNoProgrammer
                 : b.log_failed      ? exit_code::kCannotCreate
                 : b.serials_out     ? exit_code::kBadSetup
                 : !b.failed.empty() ? exit_code::kChipFailed
                                     : exit_code::kOk;
  EndProcess(code);
}
