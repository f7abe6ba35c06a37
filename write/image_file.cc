// chipput's image: one reading of the file (or the pipe) decides what it is, and the
// bytes that reading brought are the ones programmed. Nothing here touches the programmer.
#include "write/image_file.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/core_state.h"
#include "core/frame.h"
#include "core/image_buffer.h"
#include "core/options.h"
#include "pc/dos/console.h"
#include "pc/dos/files.h"
#include "pc/dos/keyboard.h"
#include "pc/end/args.h"
#include "pc/end/dos_errors.h"
#include "pc/end/ending.h"
#include "pc/end/message.h"
#include "write/load_file.h"
#include "write/write_state.h"

int32_t ImageSize = 0;

namespace {

constexpr int32_t kLargestImage = 65535;
// A load file this long holds far more than any chip (a full 27256 in HEX is about 90 KB).
constexpr int32_t kLargestLoadFile = 4 << 20;
constexpr uint16_t kChunk = 32768;

ImageVerdict Refuse(const std::string& why) {
  Writing.load_file_refusal = why;
  return ImageVerdict::kBadLoadFile;
}

std::string Subject(std::string_view name) {
  return name == "-" ? "standard input" : std::string(name);
}

// The file the presence test left open for this name, or a fresh open of it (a caller
// without the frame).
DosFile OpenImage(std::string_view name) {
  if (Core.image_file.fd >= 0 && Core.image_file.name == name) {
    return std::exchange(Core.image_file, DosFile{});
  }
  DosFile file;
  OpenExisting(file, name, kImageRecordSize);
  return file;
}

// A regular file's length and its first `cap` bytes at most, read once; false for a short
// read.
bool ReadRegular(std::string_view name, int32_t cap, std::vector<uint8_t>& text, int32_t& length) {
  DosFile file = OpenImage(name);
  length = FileLength(file);
  text.resize(static_cast<size_t>(std::clamp(length, 0, cap)));
  bool whole = true;
  for (size_t done = 0; done < text.size();) {
    uint16_t want = static_cast<uint16_t>(std::min<size_t>(kChunk, text.size() - done));
    uint16_t got = 0;
    ReadBlock(file, std::span<uint8_t>(text).subspan(done), want, got);
    if (got != want) {
      whole = false;
      break;
    }
    done += got;
  }
  CloseFile(file);
  return whole;
}

// Raw bytes, `length` of them in the source (a regular file's length may pass what was
// read of it).
ImageVerdict TakeRawBytes(const std::vector<uint8_t>& bytes, int32_t length, bool stream) {
  if (stream) length = static_cast<int32_t>(std::min<size_t>(bytes.size(), kLargestImage + 1));
  ImageSize = length;
  // A size past what ImageSize can hold (FileLength's ceiling) is no range fault: the
  // file is simply larger than any chip.
  if (!stream && ImageSize == INT32_MAX) return ImageVerdict::kTooLarge;
  if (!stream && (ImageSize < 0 || ImageSize > kLargestImage)) return ImageVerdict::kOutOfRange;
  if (ImageSize > ChipSize) return ImageVerdict::kTooLarge;
  std::copy_n(bytes.begin(), ImageSize, ImageBuffer);
  return ImageVerdict::kAccepted;
}

ImageVerdict DecodeInto(const std::vector<uint8_t>& text, std::string_view name,
                        LoadFileKind kind) {
  if (text.size() > static_cast<size_t>(kLargestLoadFile)) {
    return Refuse(Subject(name) + ": a load file of more than " + std::to_string(kLargestLoadFile) +
                  " bytes holds more than any chip takes; nothing was programmed");
  }
  const ToolOptions& o = options::Current();
  LoadTarget target{ChipSize, o.base_given, o.base, kind, name, ChipType};
  LoadResult r = DecodeLoadFile(text, ImageBuffer, target);
  if (r.kind != LoadResult::Kind::kImage) return Refuse(r.message);
  ImageSize = static_cast<int32_t>(r.size);
  return ImageVerdict::kAccepted;
}

// What the file is: forced by --format, else decided by content and name.
FileShape ShapeOf(const std::vector<uint8_t>& text, std::string_view name, LoadFileKind& kind) {
  kind = LoadFileKind::kNone;
  switch (options::Current().format) {
    case ImageFormat::kRaw:
      return FileShape::kRaw;
    case ImageFormat::kIhex:
      kind = LoadFileKind::kIntel;
      return FileShape::kLoadFile;
    case ImageFormat::kSrec:
      kind = LoadFileKind::kMotorola;
      return FileShape::kLoadFile;
    case ImageFormat::kAuto:
      break;
  }
  return DecideShape(text, name == "-" ? std::string_view() : name);
}

// The bytes of a pipe, a FIFO or standard input, read to the end before the prompt.
ImageVerdict ReadStreamSource(std::string_view name, std::vector<uint8_t>& text) {
  StreamEnd end = ReadStream(name, kLargestLoadFile, text);
  if (end == StreamEnd::kBreak) ActOnPendingBreak();
  if (end == StreamEnd::kTooLarge) {
    return Refuse(Subject(name) + ": more than " + std::to_string(kLargestLoadFile) +
                  " bytes, more than any image or load file holds; nothing was programmed");
  }
  // The image was standard input: the keys must come from somewhere else.
  if (name == "-") keyboard::TakeKeysFromTerminal();
  return ImageVerdict::kAccepted;
}

ImageVerdict Judge(FileShape shape, const std::vector<uint8_t>& text, std::string_view name,
                   int32_t length, bool stream, LoadFileKind kind) {
  switch (shape) {
    case FileShape::kText:
      return Refuse(Subject(name) +
                    ": printable text without a single Intel HEX or S-record line, almost never "
                    "a ROM image; nothing was programmed; to burn its bytes as they are, use "
                    "--format=raw");
    case FileShape::kWideText:
      return Refuse(WideTextRefusal(text, name, ChipType));
    case FileShape::kLoadFile:
      return DecodeInto(text, name, kind);
    case FileShape::kRaw:
      break;
  }
  if (options::Current().base_given) {
    return Refuse(Subject(name) +
                  ": a raw image has no addresses for --base to move; nothing was programmed; "
                  "drop --base, or give a load file");
  }
  return TakeRawBytes(text, length, stream);
}

[[noreturn]] void RefuseImage(const std::string& why, const std::string& english) {
  WriteLine();
  WriteFileMessage(ArgText(1), why + "\a");
  PlatformMessage(std::string(ArgText(1)) + ": " + english);
  EndProcess(exit_code::kImageRefused);
}

}  // namespace

ImageVerdict ReadImageFile(std::string_view name) {
  bool stream = KindOfSource(name) == SourceKind::kStream;
  std::vector<uint8_t> text;
  int32_t length = 0;
  if (stream) {
    if (ImageVerdict v = ReadStreamSource(name, text); v != ImageVerdict::kAccepted) return v;
  } else {
    // A raw image needs no more than the buffer holds; anything else is read whole to be
    // told apart and decoded.
    int32_t cap = options::Current().format == ImageFormat::kRaw
                      ? static_cast<int32_t>(kImageBufferSize)
                      : kLargestLoadFile + 1;
    if (!ReadRegular(name, cap, text, length)) return ImageVerdict::kShortRead;
  }
  LoadFileKind kind;
  FileShape shape = ShapeOf(text, name, kind);
  ImageVerdict verdict = Judge(shape, text, name, length, stream, kind);
  if (verdict != ImageVerdict::kAccepted) return verdict;
  // Checked before any line moves: an empty image would reach the passes with the
  // voltage on, and a larger one would wrap onto the chip's own first part.
  if (ImageSize == 0) return ImageVerdict::kEmpty;
  if (ImageSize > ChipSize) return ImageVerdict::kTooLarge;
  return ImageVerdict::kAccepted;
}

void LoadImage() {
  switch (ReadImageFile(ArgText(1))) {
    case ImageVerdict::kOutOfRange:
      ExplainErrorStop(std::string(ArgText(1)) +
                       ": too large to count (the tool counts up to 65535 bytes); no chip "
                       "takes more than 32768: name the chip's image");
      ErrorStop(dos::kRangeCheck);
    case ImageVerdict::kShortRead:
      WriteLine("Napaka pri branju diska/diskete\a");
      PlatformMessage(std::string(ArgText(1)) +
                      ": the file ended before its size said (it changed while it was read, or "
                      "the disk failed); check it and run again");
      EndProcess(exit_code::kShortRead);
    case ImageVerdict::kEmpty:
      RefuseImage(" je prazna!", "the image is empty; there is nothing to program");
    case ImageVerdict::kTooLarge:
      RefuseImage(" je prevelika za EPROM " + std::string(ChipType) + "!",
                  std::to_string(ImageSize) + " bytes, more than a " + std::string(ChipType) +
                      " holds (" + std::to_string(ChipSize) +
                      "); name the chip's type, or an image that fits");
    case ImageVerdict::kBadLoadFile:
      WriteLine();
      PlatformMessage(Writing.load_file_refusal);
      EndProcess(exit_code::kImageRefused);
    case ImageVerdict::kAccepted:
      return;
  }
}
