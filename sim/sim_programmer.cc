// Simulated programmer. Each register write is looked at for the edges the hardware
// would act on; line changes then re-evaluate the counter, the programming pulse and
// the unplug fault.
#include "sim/sim_programmer.h"

#include <algorithm>

#include "pc/machine/clock.h"

namespace {

constexpr uint8_t kSerialModeBit = 0x10;   // 0: load, 1: shift
constexpr uint8_t kSerialClockBit = 0x40;  // shifts on its rising edge
constexpr uint8_t kSerialOutBit = 0x80;
constexpr uint8_t kCompareBit = 0x40;
constexpr uint8_t kNoiseMask = 0x3F;
constexpr uint16_t kCounterMask = 0x0FFF;

bool Rising(uint8_t before, uint8_t after, uint8_t bit) {
  return (before & bit) == 0 && (after & bit) != 0;
}

}  // namespace

SimProgrammer::SimProgrammer(const SimDescriptor& descriptor, std::unique_ptr<ChipFile> chip)
    : socket_(descriptor.chip),
      descriptor_(descriptor),
      options_(descriptor.options),
      chip_(std::move(chip)),
      chip_size_(descriptor.chip.size),
      pulse_counts_(chip_size_, 0) {
  for (uint16_t a : options_.flaky) flaky_reads_[a] = 0;
  address_ = ComputeAddress();
  last_address_ = address_;
}

uint32_t SimProgrammer::ComputeAddress() const {
  uint32_t a = counter_ | lines_[kA12] << 12 | static_cast<uint32_t>(lines_[kA13]) << 13 |
               static_cast<uint32_t>(lines_[kA14Pgm]) << 14;
  if (options_.aline) {
    uint32_t bit = 1u << options_.aline->line;
    a = options_.aline->level != 0 ? a | bit : a & ~bit;
  }
  // A page line above the chip's own address bits reaches no address pin: a 2764 has no
  // A13, and on a narrow chip line 2 is the program pin.
  return a & socket_.AddressMask();
}

bool SimProgrammer::ChipDrives() const {
  return chip_ != nullptr && lines_[kCeN] == 0 && lines_[kOeN] == 0;
}

uint8_t SimProgrammer::ChipOutput() const {
  uint32_t a = ChipAddress();
  uint8_t v = chip_->Get(a);
  // Passes are counted by RESET falling; the first pass reads true, every second one
  // shows bit 0 inverted.
  if (!options_.weak.empty() && options_.weak.count(static_cast<uint16_t>(a)) != 0 &&
      passes_ >= 2 && passes_ % 2 == 0) {
    v ^= 0x01;
  }
  // A flaky byte reads with one bit off at its first read into the serial reader, true at
  // the second, off again at the third, ...; the bit moves from byte to byte and from read
  // to read, so no two flaky bytes look like one line. The compare bit before any read
  // sees it true, so programming takes it.
  if (auto reads = flaky_reads_.find(static_cast<uint16_t>(a));
      reads != flaky_reads_.end() && reads->second % 2 == 1) {
    v ^= static_cast<uint8_t>(1u << ((a + reads->second / 2) % 8));
  }
  return v;
}

uint8_t SimProgrammer::OnDataLines(uint8_t driven) const {
  if (!options_.dline) return driven;
  uint8_t bit = static_cast<uint8_t>(1u << options_.dline->line);
  return options_.dline->level != 0 ? driven | bit : driven & ~bit;
}

uint8_t SimProgrammer::DataLines() const {
  return OnDataLines(ChipDrives() ? ChipOutput() : data_latch_);
}

bool SimProgrammer::ProgramCondition() const {
  if (chip_ == nullptr || options_.novpp || lines_[kVppN] != 0 || lines_[kCeN] != 0 ||
      lines_[kOeN] != 1) {
    return false;
  }
  return socket_.PulsesOnCe() || lines_[kA14Pgm] == 0;
}

void SimProgrammer::Write(uint8_t reg, uint8_t value) {
  if (unplugged_) return;
  if (reg == kDataRegister) {
    uint8_t before = data_reg_;
    data_reg_ = value;
    if (Rising(before, value, kSerialModeBit)) {
      CountFlakyRead();
      shift_ = DataLines();
    }
    if ((value & kSerialModeBit) != 0 && Rising(before, value, kSerialClockBit)) {
      shift_ = static_cast<uint8_t>(shift_ << 1);
    }
  } else if (reg == kControlRegister) {
    uint8_t before = control_reg_;
    control_reg_ = value;
    if (Rising(before, value, kAutoFeedBit)) {
      // Command byte: line number in bits 1 to 3, level in bit 0; bit 4 is ignored.
      SetLineLevel((data_reg_ >> 1) & 0x07, data_reg_ & 0x01);
    }
    // A latch that keeps its value changes nothing the chip sees (the serial reader's
    // strobes mostly do so).
    if (Rising(before, value, kStrobeBit) && data_latch_ != data_reg_) {
      data_latch_ = data_reg_;
      AfterChange();
    }
  }
}

uint8_t SimProgrammer::Read(uint8_t reg) {
  if (reg == kDataRegister) return data_reg_;
  if (reg == kControlRegister) return control_reg_;
  if (unplugged_) return EmptyPort::kIdleStatus;
  noise_ = static_cast<uint8_t>(noise_ * 5 + 3);
  uint8_t status = noise_ & kNoiseMask;
  if ((shift_ & 0x80) == 0) status |= kSerialOutBit;
  if (DataLines() != data_latch_) status |= kCompareBit;
  return status;
}

void SimProgrammer::SetLineLevel(uint8_t line, uint8_t level) {
  uint8_t before = lines_[line];
  // A line set to the level it has: counter, pulse and address stay as they are.
  if (before == level) return;
  lines_[line] = level;
  if (line == kReset && before == 1 && level == 0) ++passes_;
  if (lines_[kReset] == 1) {
    counter_ = 0;
  } else if (line == kCount && before == 0 && level == 1) {
    counter_ = (counter_ + 1) & kCounterMask;
  }
  address_ = ComputeAddress();
  AfterChange();
}

void SimProgrammer::AfterChange() {
  uint32_t address = address_;
  if (pulse_active_ &&
      (!ProgramCondition() || address != pulse_address_ || data_latch_ != pulse_latch_)) {
    EndPulse(pcclock::NowNs());
  }
  if (address != last_address_) {
    last_address_ = address;
    if (!options_.unplug.empty() && options_.unplug.count(static_cast<uint16_t>(address)) != 0) {
      unplugged_ = true;
      return;
    }
  }
  if (!pulse_active_ && ProgramCondition()) {
    pulse_active_ = true;
    pulse_start_ = pcclock::NowNs();
    pulse_address_ = address;
    pulse_latch_ = data_latch_;
  }
}

void SimProgrammer::EndPulse(uint64_t now) {
  pulse_active_ = false;
  if (now - pulse_start_ < kMinPulseNs) return;
  uint8_t& count = pulse_counts_[pulse_address_];
  if (count < 255) ++count;
  if (count < options_.pulses) return;
  if (options_.stuck.count(static_cast<uint16_t>(pulse_address_)) != 0) return;
  // An EPROM cell can only be cleared by programming; setting bits takes UV light. The
  // cell takes what its data pins carry, a stuck line's level included.
  chip_->Set(pulse_address_, chip_->Get(pulse_address_) & OnDataLines(pulse_latch_));
}

void SimProgrammer::CountFlakyRead() {
  if (!ChipDrives()) return;
  auto reads = flaky_reads_.find(static_cast<uint16_t>(ChipAddress()));
  if (reads != flaky_reads_.end()) ++reads->second;
}

bool SimProgrammer::TakeNextChip(std::string& why) {
  ++chip_number_;
  // A descriptor made by hand has no option texts: its options hold for every chip.
  bool series = !descriptor_.file_pattern.empty();
  if (series) options_ = OptionsOfChip(descriptor_, chip_number_);
  // The lock is the open file's: the old one goes first, or a file left in place would
  // meet its own lock.
  if (pulse_active_ && chip_ != nullptr) EndPulse(pcclock::NowNs());
  pulse_active_ = false;
  chip_.reset();
  if (options_.nochip) return true;
  ChipFile::Failure failure;
  std::string file = series ? ChipFileOf(descriptor_, chip_number_) : descriptor_.file;
  chip_ = ChipFile::Open(file, chip_size_, failure, why);
  if (!chip_) return false;
  std::fill(pulse_counts_.begin(), pulse_counts_.end(), 0);
  passes_ = 0;
  flaky_reads_.clear();
  for (uint16_t a : options_.flaky) flaky_reads_[a] = 0;
  return true;
}

std::unique_ptr<SimProgrammer> OpenSimProgrammer(std::string_view text, std::string& error,
                                                 bool& busy) {
  busy = false;
  SimDescriptor d;
  if (!ParseSimDescriptor(text, d, error)) return nullptr;
  return OpenSimProgrammer(d, error, busy);
}

std::unique_ptr<SimProgrammer> OpenSimProgrammer(const SimDescriptor& d, std::string& error,
                                                 bool& busy) {
  busy = false;
  std::unique_ptr<ChipFile> chip;
  if (!d.options.nochip) {
    ChipFile::Failure failure;
    chip = ChipFile::Open(d.file, d.chip.size, failure, error);
    if (!chip) {
      busy = failure == ChipFile::Failure::kBusy;
      return nullptr;
    }
  }
  return std::make_unique<SimProgrammer>(d, std::move(chip));
}
