// chipput's image: one reading of the file (or the pipe) decides what it is, and the
// bytes that reading brought are the ones programmed. Nothing here touches the programmer.
#include "write/image_file.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/shell_word.h"
#include "core/batch.h"
#include "core/core_state.h"
#include "core/frame.h"
#include "core/image_buffer.h"
#include "core/options.h"
#include "image/image_formats.h"
#include "image/load_file.h"
#include "pc/dos/console.h"
#include "pc/dos/files.h"
#include "pc/dos/keyboard.h"
#include "pc/end/args.h"
#include "pc/end/ending.h"
#include "pc/end/language.h"
#include "pc/end/message.h"
#include "write/write_state.h"

int32_t ImageSize = 0;

namespace {

// A load file this long holds far more than any chip (a full 27256 in HEX is about 90 KB).
constexpr int32_t kLargestLoadFile = 4 << 20;
constexpr uint16_t kChunk = 32768;

ImageVerdict Refuse(const std::string& why) {
  Writing.load_file_refusal = why;
  return ImageVerdict::kBadLoadFile;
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

// A regular file's size and its first `cap` bytes at most, read once; false for a short
// read.
bool ReadRegular(std::string_view name, size_t cap, std::vector<uint8_t>& text, uint64_t& size) {
  DosFile file = OpenImage(name);
  size = FileBytes(file);
  text.resize(static_cast<size_t>(std::min<uint64_t>(size, cap)));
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

// Raw bytes, `size` of them in the source, of which `bytes` holds at least as many as the
// chip takes. Any size past the chip's is the chip's refusal, however large: the DOS
// program's 16-bit count overflowed there, which decided nothing.
ImageVerdict TakeRawBytes(const std::vector<uint8_t>& bytes, uint64_t size) {
  Writing.image_bytes = size;
  if (size > ChipSize) return ImageVerdict::kTooLarge;
  LoadTarget target{ChipSize, false, 0, ImageFormat::kRaw, {}, ChipType};
  LoadResult r = FormatRow(ImageFormat::kRaw)
                     ->read(std::span(bytes).first(size), std::span(ImageBuffer), target);
  ImageSize = static_cast<int32_t>(r.size);
  return ImageVerdict::kAccepted;
}

ImageVerdict DecodeInto(const std::vector<uint8_t>& text, std::string_view name, ImageFormat kind) {
  if (text.size() > static_cast<size_t>(kLargestLoadFile)) {
    return Refuse(Fill(TrEn("%s: a load file of more than %s bytes holds more than any chip takes; "
                            "nothing was programmed"),
                       {FileSubject(name), std::to_string(kLargestLoadFile)}));
  }
  const ToolOptions& o = options::Current();
  LoadTarget target{ChipSize, o.base_given, o.base, kind, name, ChipType};
  const ImageFormatRow& format =
      kind != ImageFormat::kAuto ? *FormatRow(kind) : LoadFormatOf(text, name);
  LoadResult r = format.read(text, std::span(ImageBuffer), target);
  if (r.kind != LoadResult::Kind::kImage) return Refuse(r.message);
  ImageSize = static_cast<int32_t>(r.size);
  return ImageVerdict::kAccepted;
}

// What the file is: forced by --format, else decided by content and name.
FileShape ShapeOf(const std::vector<uint8_t>& text, std::string_view name, ImageFormat& kind) {
  kind = options::Current().format;
  if (kind == ImageFormat::kRaw) return FileShape::kRaw;
  if (kind != ImageFormat::kAuto) return FileShape::kLoadFile;
  return DecideShape(text, name == "-" ? std::string_view() : name);
}

// The bytes of a pipe, a FIFO or standard input, read to the end before the prompt, or
// to just past the largest load file (a pipe may never end); false for the latter.
bool ReadStreamSource(std::string_view name, std::vector<uint8_t>& text) {
  StreamEnd end = ReadStream(name, kLargestLoadFile, text);
  if (end == StreamEnd::kBreak) ActOnPendingBreak();
  // The image was standard input: the keys must come from somewhere else.
  if (name == "-") keyboard::TakeKeysFromTerminal();
  return end != StreamEnd::kTooLarge;
}

// `size` is the source's size in bytes, UINT64_MAX for a pipe that passed the largest load
// file.
ImageVerdict Judge(FileShape shape, const std::vector<uint8_t>& text, std::string_view name,
                   uint64_t size, ImageFormat kind) {
  if (size == UINT64_MAX && shape != FileShape::kRaw) {
    return Refuse(Fill(TrEn("%s: more than %s bytes, more than any image or load file holds; "
                            "nothing was programmed"),
                       {FileSubject(name), std::to_string(kLargestLoadFile)}));
  }
  switch (shape) {
    case FileShape::kText:
      return Refuse(Fill(TrEn("%s: printable text without a single Intel HEX or S-record line, "
                              "almost never a ROM image; nothing was programmed; to burn its bytes "
                              "as they are, use --format=raw"),
                         {FileSubject(name)}));
    case FileShape::kWideText:
      return Refuse(WideTextRefusal(text, name, ChipType));
    case FileShape::kBinary:
      return Refuse(BinaryRefusal(text, name, ChipType));
    case FileShape::kLoadFile:
      return DecodeInto(text, name, kind);
    case FileShape::kRaw:
      break;
  }
  if (options::Current().base_given) {
    return Refuse(Fill(TrEn("%s: a raw image has no addresses for --base to move; nothing was "
                            "programmed; drop --base, or give a load file"),
                       {FileSubject(name)}));
  }
  return TakeRawBytes(text, size);
}

// A pipe read no further than the largest load file is only known to pass it.
std::string SizeText(uint64_t size) {
  if (size == UINT64_MAX)
    return Fill(TrEn("more than %s bytes"), {std::to_string(kLargestLoadFile)});
  return Fill(TrEnN("%s byte", "%s bytes", size), {std::to_string(size)});
}

// `english`: the line after, with "%s" where the file's name goes.
[[noreturn]] void RefuseImage(const std::string& why, const std::string& english) {
  WriteLine();
  WriteFileMessage(ArgText(1), why);
  PlatformMessage(Fill(english, {base::ShownWord(ArgText(1))}));
  EndProcess(exit_code::kImageRefused);
}

}  // namespace

ImageVerdict ReadImageFile(std::string_view name) {
  std::vector<uint8_t> text;
  uint64_t size = 0;
  if (KindOfSource(name) == SourceKind::kStream) {
    size = ReadStreamSource(name, text) ? text.size() : UINT64_MAX;
  } else {
    // A raw image needs no more than the buffer holds; anything else is read whole to be
    // told apart and decoded.
    size_t cap =
        options::Current().format == ImageFormat::kRaw ? kImageBufferSize : kLargestLoadFile + 1;
    if (!ReadRegular(name, cap, text, size)) return ImageVerdict::kShortRead;
  }
  ImageFormat kind;
  FileShape shape = ShapeOf(text, name, kind);
  ImageVerdict verdict = Judge(shape, text, name, size, kind);
  if (verdict != ImageVerdict::kAccepted) return verdict;
  // Checked before any line moves: an empty image would reach the passes with the
  // voltage on. One larger than the chip, which would wrap onto its own first part, is
  // refused with its size above, and a load file never holds data beyond the chip.
  if (ImageSize == 0) return ImageVerdict::kEmpty;
  return ImageVerdict::kAccepted;
}

void LoadImage() {
  switch (ReadImageFile(ArgText(1))) {
    case ImageVerdict::kShortRead:
      WriteLine(TrSl("Napaka pri branju diska/diskete") + "\a");
      PlatformMessage(Fill(TrEn("%s: the file ended before its size said (it changed while it was "
                                "read, or the disk failed); check it and run again"),
                           {base::ShownWord(ArgText(1))}));
      EndProcess(exit_code::kShortRead);
    case ImageVerdict::kEmpty:
      RefuseImage(TrSl("Datoteka %s je prazna!") + "\a",
                  TrEn("%s: the image is empty; there is nothing to program"));
    case ImageVerdict::kTooLarge:
      // The name's own mark is kept for WriteFileMessage.
      RefuseImage(Fill(TrSl("Datoteka %s je prevelika za EPROM %s!") + "\a", {"%s", ChipType}),
                  Fill(TrEn("%s: %s, more than a %s holds (%s); name the chip's type, or an image "
                            "that fits"),
                       {"%s", SizeText(Writing.image_bytes), ChipType, std::to_string(ChipSize)}));
    case ImageVerdict::kBadLoadFile:
      WriteLine();
      PlatformMessage(Writing.load_file_refusal);
      EndProcess(exit_code::kImageRefused);
    case ImageVerdict::kAccepted:
      NoteImageSize(static_cast<uint32_t>(ImageSize));
      return;
  }
}
