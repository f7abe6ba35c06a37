// Serial numbers and the fix-up word, chip by chip.
#include "write/serials.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/batch.h"
#include "core/chip_report.h"
#include "core/chip_states.h"
#include "core/core_state.h"
#include "core/frame.h"
#include "core/image_buffer.h"
#include "core/options.h"
#include "core/serial_file.h"
#include "core/serial_number.h"
#include "pc/dos/console.h"
#include "pc/end/ending.h"
#include "pc/end/language.h"
#include "pc/end/message.h"
#include "write/image_file.h"
#include "write/write_state.h"

namespace {

constexpr uint8_t kErased = 0xFF;
// The fix-up word's two bytes reach 0 to 2 * 255 between them; the first chip's takes the
// middle, so later chips can go either way by as much.
constexpr uint32_t kFixBytes = 2;
constexpr uint32_t kFixMost = 2 * 0xFF;
constexpr uint32_t kFixMiddle = kFixMost / 2;

[[noreturn]] void Refuse(const std::string& line, uint8_t code) {
  WriteLine();
  PlatformMessage(line);
  EndProcess(code);
}

// An area of `size` bytes at `address` must lie in the chip, and over image bytes only where
// they are 0xFF unless `over_image`.
void CheckArea(const std::string& option, uint32_t address, uint32_t size, bool over_image) {
  if (address >= ChipSize || size > ChipSize - address) {
    Refuse(Fill(TrEn("%s: %s-%s is outside the %s (%s bytes)"),
                {option, HexAddress(static_cast<uint16_t>(std::min(address, 0xFFFFu))),
                 Hex(address + size - 1, 4), std::string(ChipType), std::to_string(ChipSize)}),
           exit_code::kImageRefused);
  }
  if (over_image) return;
  for (uint32_t a = address; a < address + size && a < Writing.image_file_size; ++a) {
    if (ImageBuffer[a] != kErased) {
      Refuse(Fill(TrEn("%s: the image holds %s at %s, where the area is; leave those bytes 0xFF "
                       "in the image%s"),
                  {option, HexByte(ImageBuffer[a]), HexAddress(static_cast<uint16_t>(a)),
                   option.starts_with("--serial") ? TrEn(", or give --serial-over-image") : ""}),
             exit_code::kImageRefused);
    }
  }
}

// The image's range reaches over the area: the bytes between are erased ones.
void StretchImageOver(uint32_t address, uint32_t size) {
  auto end = static_cast<int32_t>(address + size);
  if (end <= ImageSize) return;
  std::fill(ImageBuffer + ImageSize, ImageBuffer + end, kErased);
  ImageSize = end;
}

// The serial file as the run will take from it: made where --serial-start says so, then read.
void CheckSerialFile(const ToolOptions& o) {
  std::string error;
  if (o.serial_start_given && !serial_file::CreateIfMissing(o.serial_file, o.serial_start, error)) {
    Refuse(error, exit_code::kCannotCreate);
  }
  uint64_t next = 0;
  if (!serial_file::Read(o.serial_file, next, error)) Refuse(error, exit_code::kImageAbsent);
  if (o.serial_start_given && next != o.serial_start) {
    // A file in use is never started over: that would give its serials a second time.
    PlatformMessage(Fill(TrEn("--serial-start=%s: %s holds %s already, which goes on from there"),
                         {std::to_string(o.serial_start), o.serial_file, std::to_string(next)}));
  }
}

// The fix-up word for the chip: the chip's other bytes (the image's range as it stands, the
// rest as the chip holds it) summed, and the two bytes that bring the sum to the target.
bool PutFixWord() {
  const ToolOptions& o = options::Current();
  const uint32_t at = o.fix_sum_address;
  std::array<uint8_t, kImageBufferSize>& chip = Writing.chip;
  if (static_cast<uint32_t>(ImageSize) < ChipSize) ReadWholeChip({chip.data(), ChipSize});
  std::copy_n(ImageBuffer, ImageSize, chip.begin());
  chip[at] = 0;
  chip[at + 1] = 0;
  const uint16_t others = ByteSum({chip.data(), ChipSize});
  if (!Writing.fix_target) {
    Writing.fix_target =
        o.fix_sum_target_given ? o.fix_sum_target : static_cast<uint16_t>(others + kFixMiddle);
  }
  const auto need = static_cast<uint16_t>(*Writing.fix_target - others);
  if (need > kFixMost) {
    PlatformMessage(Fill(TrEn("--fix-sum: chip %s needs %s from the two bytes at %s to make its "
                              "sum %s, and two bytes make at most 0x01FE; the batch ends here, "
                              "before the voltage"),
                         {std::to_string(Core.batch.chip), Hex(need, 4),
                          HexAddress(static_cast<uint16_t>(at)), Hex(*Writing.fix_target, 4)}));
    return false;
  }
  ImageBuffer[at] = static_cast<uint8_t>(std::min<uint32_t>(need, kErased));
  ImageBuffer[at + 1] = static_cast<uint8_t>(need - ImageBuffer[at]);
  return true;
}

// The next serial from the file, recorded in the log before the file moves past it.
bool TakeSerial(const ToolOptions& o, uint64_t& serial) {
  std::vector<uint8_t> bytes(o.serial_area.size);
  bool fits = true;
  std::string error;
  serial_file::Take taken = serial_file::TakeNext(
      o.serial_file, o.serial_step,
      [&](uint64_t n) {
        fits = EncodeSerial(n, o.serial_area, bytes);
        return fits && NoteSerialTaken(n);
      },
      serial, error);
  if (taken == serial_file::Take::kTaken) return true;
  if (taken == serial_file::Take::kFailed) {
    PlatformMessage(error);
  } else if (!fits) {
    uint64_t next = 0;
    std::string unused;
    serial_file::Read(o.serial_file, next, unused);
    PlatformMessage(Fill(TrEnN("serial %s does not fit in %s byte of %s at %s; the batch ends "
                               "here, before the voltage",
                               "serial %s does not fit in %s bytes of %s at %s; the batch ends "
                               "here, before the voltage",
                               o.serial_area.size),
                         {std::to_string(next), std::to_string(o.serial_area.size),
                          std::string(SerialFormatName(o.serial_area.format)),
                          HexAddress(static_cast<uint16_t>(o.serial_area.address))}));
  }
  return false;
}

}  // namespace

void PrepareSerials() {
  const ToolOptions& o = options::Current();
  Writing.image_file_size = static_cast<uint32_t>(ImageSize);
  if (o.serial) {
    CheckArea("--serial", o.serial_area.address, o.serial_area.size, o.serial_over_image);
  }
  if (o.fix_sum) {
    CheckArea("--fix-sum", o.fix_sum_address, kFixBytes, false);
    const uint32_t s = o.serial_area.address, f = o.fix_sum_address;
    if (o.serial && f < s + o.serial_area.size && s < f + kFixBytes) {
      Refuse(TrEn("--fix-sum: its two bytes overlap the serial's area; put them apart"),
             exit_code::kImageRefused);
    }
  }
  if (o.serial) CheckSerialFile(o);
  if (o.serial) StretchImageOver(o.serial_area.address, o.serial_area.size);
  if (o.fix_sum) StretchImageOver(o.fix_sum_address, kFixBytes);
  // Each record stands for the range as programmed, the serial's bytes in it.
  NoteImageSize(static_cast<uint32_t>(ImageSize));
}

void PrepareImage() {
  LoadImage();
  PrepareSerials();
}

Verdict PutChipsSerial() {
  const ToolOptions& o = options::Current();
  if (o.serial) {
    std::optional<uint64_t> held = Core.batch.serial;
    uint64_t serial = held.value_or(0);
    if (!held && !TakeSerial(o, serial)) {
      NoteSerialsOut();
      return Verdict::kNoChip;
    }
    std::span<uint8_t> area(ImageBuffer + o.serial_area.address, o.serial_area.size);
    EncodeSerial(serial, o.serial_area, area);
    PlatformMessage(
        Fill(held ? TrEn("serial %s at %s, the one the failed chip before kept")
                  : TrEn("serial %s at %s"),
             {std::to_string(serial), HexAddress(static_cast<uint16_t>(o.serial_area.address))}));
  }
  if (o.fix_sum && !PutFixWord()) {
    NoteSerialsOut();
    return Verdict::kNoChip;
  }
  return Verdict::kSucceeded;
}
