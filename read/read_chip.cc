// chipget's operation.
#include "read/read_chip.h"

#include <sys/stat.h>

#include <string>

#include "core/batch.h"
#include "core/chip_report.h"
#include "core/chip_states.h"
#include "core/detect.h"
#include "core/explain_failure.h"
#include "core/frame.h"
#include "core/image_buffer.h"
#include "core/options.h"
#include "core/port_protocol.h"
#include "core/progress.h"
#include "image/image_formats.h"
#include "pc/dos/console.h"
#include "pc/dos/files.h"
#include "pc/end/args.h"
#include "pc/end/ending.h"
#include "pc/end/language.h"
#include "pc/end/message.h"
#include "pc/end/standing.h"
#include "read/backup.h"

namespace {

constexpr uint16_t kImageRecordSize = 1;

int16_t Page(uint16_t address) { return static_cast<int16_t>(address >> 12); }

void ReadPass() {
  progress::Begin(progress::Phase::kRead, ChipSize);
  for (uint32_t i = 0; i < ChipSize; ++i) {
    uint16_t a = static_cast<uint16_t>(i);
    ImageBuffer[a] = ReadRawAt(a) ^ 0xFF;
    StepAddress();
  }
  progress::End(true);
}

// A DOS write's count is 16 bits: a dump longer than one block goes in blocks of this size.
constexpr uint16_t kBlock = 32768;

void WriteInBlocks(DosFile& file, std::span<const uint8_t> bytes) {
  for (size_t at = 0; at < bytes.size(); at += kBlock) {
    std::span<const uint8_t> block = bytes.subspan(at, std::min<size_t>(kBlock, bytes.size() - at));
    WriteBlock(file, block, static_cast<uint16_t>(block.size()));
  }
}

// The dump's format: --format's, else the name's under auto.
const ImageFormatRow& DumpFormatOf(std::string_view name) {
  return *FormatRow(DumpFormat(options::Current().format, name));
}

// The dump in the file's format; what the file held stays aside until the verify pass
// has said whether the new contents are good. Where it could not be put aside, the save
// stays open in `file` until the verify pass has spoken.
void SaveImage(DosFile& file) {
  const std::string name = DumpName();
  OpenNew(file, name, kImageRecordSize);
  files::SetKeeper(KeepAsBackup);
  files::HoldPrevious(file);
  const std::string header =
      std::string(ToolName(ToolKind::kChipGet)) + " " + std::string(ChipType);
  const std::string text = DumpFormatOf(name).write({ImageBuffer, ChipSize}, name, header);
  WriteInBlocks(file, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  // Without a copy of the old contents, only a confirmed reading may replace them.
  if (files::PreviousAtRisk()) return;
  CloseFile(file);
}

bool IsRegularFile(std::string_view name) {
  struct stat st;
  return stat(std::string(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Until the save, an end leaves the file as it was.
void SayFileNotWritten() {
  std::string name = DumpName();
  standing::Set(Fill(IsRegularFile(name) ? TrEn("%s was not written; the previous one is as it was")
                                         : TrEn("%s was not written"),
                     {name}));
}

// Once the save has replaced what the file held, the end that keeps the previous contents
// says where they went; a new file holds a reading not yet confirmed.
void SaySaved(const DosFile& pending, bool replaced) {
  if (pending.fd >= 0) return;
  if (replaced) {
    standing::Clear();
  } else {
    standing::Set(Fill(TrEn("%s holds the first reading, which was not verified"), {DumpName()}));
  }
}

// Where the file's previous contents went, for the line after the verify failure.
std::string PreviousContents(DosFile& pending) {
  if (pending.fd >= 0) {
    files::Kept kept = files::KeepPrevious();
    files::Discard(pending);
    return Fill(TrEn("the file is left as it was, since what it held %s, and the first reading "
                     "was not saved"),
                {kept.error});
  }
  files::Kept kept = files::KeepPrevious();
  if (kept.path.empty() && kept.error.empty()) return TrEn("the file holds the first reading");
  if (kept.path.empty()) {
    return Fill(TrEn("the file holds the first reading; what it held before %s"), {kept.error});
  }
  std::string where =
      Fill(TrEn("the file holds the first reading; what it held before is in %s"), {kept.path});
  return kept.error.empty() ? where : where + ", " + kept.error;
}

Verdict VerifyFailed(uint16_t address, uint8_t second, DosFile& pending) {
  LeaveReadState();
  std::string previous = PreviousContents(pending);
  // A cable that came out during this pass reads as an erased chip: that is no chip fault.
  if (!ProgrammerAnswers()) {
    standing::Set(DumpName() + ": " + previous);
    return ProgrammerLost();
  }
  standing::Clear();
  WriteLine();
  WriteLine(TrSl("Napaka med branjem") + "\a");
  PlatformMessage(
      Fill(TrEn("verify: %s read %s first, then %s; the chip does not read the same twice there "
                "(%s)"),
           {HexAddress(address), HexByte(ImageBuffer[address]), HexByte(second), previous}));
  NoteChipFailure("verify", address, ImageBuffer[address], second);
  TellExplanation(
      ExplainFailure({FailureContext::kReadings, {ImageBuffer, ChipSize}, 0, {{address, second}}}));
  return Verdict::kChipFailed;
}

Verdict VerifyPass(DosFile& pending) {
  progress::Begin(progress::Phase::kVerify, ChipSize);
  for (uint32_t i = 0; i < ChipSize; ++i) {
    uint16_t a = static_cast<uint16_t>(i);
    SetHighAddress(Page(a), ChipForm);
    LoadSerialReader();
    progress::Reach(a);
    uint8_t second = ReadSerialByte() ^ 0xFF;
    if (second != ImageBuffer[a]) {
      Verdict failed = VerifyFailed(a, second, pending);
      progress::End(false);
      return failed;
    }
    StepAddress();
  }
  progress::End(true);
  return Verdict::kSucceeded;
}

}  // namespace

Verdict ReadChip() {
  // A file that cannot be made is said before the user inserts a chip and waits for it.
  // Raw bytes on a terminal would only garble it; text there can be read.
  const std::string name = DumpName();
  CheckCreatable(name, DumpFormatOf(name).format != ImageFormat::kRaw);
  EnterWaitingState();
  SayFileNotWritten();
  WritePrompt();
  if (!WaitForChip()) return Verdict::kNoChip;
  WriteLine(Tr(kReadingTitle));
  EnterReadState();
  ReadPass();
  // A port whose cable came out reads like an erased chip; make sure the programmer is
  // still there before its readings replace the user's file.
  SetLine(CE_N, 1);
  SetLine(OE_N, 1);
  if (!ProgrammerAnswers()) {
    LeaveReadState();
    return ProgrammerLost();
  }
  SetLine(OE_N, 0);
  SetLine(CE_N, 0);
  DosFile pending;
  bool replaced = IsRegularFile(name);
  SaveImage(pending);
  SaySaved(pending, replaced);
  WriteLine(Tr(kVerifyingTitle));
  SetLine(RESET, 1);
  SetLine(RESET, 0);
  if (Verdict verified = VerifyPass(pending); verified != Verdict::kSucceeded) return verified;
  LeaveReadState();
  if (!ProgrammerAnswers()) return ProgrammerLost();
  if (pending.fd >= 0) CloseFile(pending);
  files::DropPrevious();
  standing::Clear();
  WriteLine(TrSl("Branje uspešno končano."));
  return WriteClosingText({ImageBuffer, ChipSize});
}
