// A batch of chips (--repeat[=N]): the tool's operation runs once a chip, each with its
// prompt, until N chips or the end of input; each chip's end is logged (--log) and the
// batch ends with one line that counts them. Without --repeat and --log a tool runs as it
// always did.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/batch_log.h"
#include "core/batch_state.h"
#include "core/chip_report.h"
#include "core/verdict.h"

// chipget's file for the chip under way: FILE numbered (base::NumberedName), except standard output
// ("-") and a target that is no regular file (a pipe, a device), which take every chip's dump.
std::string DumpName();
// Whether chipget's FILE is numbered for each chip, as DumpName numbers it.
bool DumpsNumbered();

// Told by a failure line, for the log and the tally.
void NoteChipFailure(std::string_view pass, uint16_t address, uint8_t expected, uint8_t actual);
// Told by the explanation after a failure line, for the log.
void NoteChipDiagnosis(const ChipDiagnosis& diagnosis);
// Told by the timing line, for the log.
void NoteChipTiming(const ChipTiming& timing);
// chipput, with --serial: the serial taken for the chip under way, recorded in the log
// before the file moves past it (false, with a line, when the log does not take it). The
// chip's record carries it, and only a chip that verifies uses it up.
[[nodiscard]] bool NoteSerialTaken(uint64_t serial);
// The next serial does not fit, or could not be taken: the batch ends before the voltage.
void NoteSerialsOut();
// The chip sums of a chip that ended well, for its record.
void NoteChipSums(const ByteSums& sums);
// chipput, once the image is read: how many bytes each record stands for.
void NoteImageSize(uint32_t size);

// What a good chip of a batch went through.
enum class BatchWork : uint8_t { kProgrammed, kVerified, kRead };
// "5 chips: 4 programmed and verified, 1 failed (chip 3 at 0x0123)".
std::string TallyText(const BatchState& batch, BatchWork work);

// Whether this run is a batch (--repeat), or logs its one chip (--log alone): the tool
// frame then runs its chips through the loop below.
bool Batched();
// A batch of --repeat: every chip has its prompt answered and its line before it.
bool BatchPrompting();
// Before the first chip, for `tool` and the chip `type` of `chip_size` bytes: opens the
// log (a log that cannot be opened ends the run) and arranges that any end records the
// chip under way as interrupted.
void StartBatch(std::string_view tool, std::string_view type, uint32_t chip_size);
// Before each chip's run.
void BeginChip();
// The chip's prompt was answered: from here its run counts.
void ChipStarted();
// "chip 2 of 5; Ctrl-D at the prompt ends the batch", before a chip's prompt.
std::string NextChipLine(bool terminal);
// Counts the chip under way by its verdict and appends its record: a programmer lost
// cuts it short, and ends the batch.
void EndOfChip(Verdict verdict);
// Whether another chip follows: not after the batch's N chips, nor once the log failed.
bool AnotherChip();
// The tally line and the end: exit 0 only when every chip succeeded (69 when the
// programmer was lost, 73 when the log failed).
[[noreturn]] void EndBatch();
