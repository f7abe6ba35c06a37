// The minimal model of a tool's run. Written plainly, as a tool built for speed alone
// would be: registers in a struct, the protocol's sequences inline, time kept in one
// counter, no lock, no trace, no check beyond what the accesses need.
#include "bench/tool_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/pc_ports.h"
#include "base/trace_line.h"
#include "lptburn/version.h"

namespace tool_model {
namespace {

// The PC's ports as every program of lptburn names them (base/pc_ports.h).
constexpr uint16_t kData = kLpt1Base;
constexpr uint16_t kStatus = kLpt1Base + 1;
constexpr uint16_t kControl = kLpt1Base + 2;
constexpr uint16_t kChannel0 = kTimerChannel0Port;
constexpr uint16_t kPic = kPicCommandPort;
constexpr uint64_t kAccessNs = 1000;
constexpr uint64_t kMinPulseNs = 100000;
constexpr uint32_t kInputClockHz = 1193182;
constexpr uint32_t kChipSize = 32768;

// The order matters: a line's position is the number that SetLine puts in data bits 1 to 3 and
// that Out decodes again.
enum Line : uint8_t { kA12, kA13, kA14, kVppN, kOeN, kCeN, kCount, kReset };

// Multiplies in 64 bits before dividing, to keep whole nanoseconds: a reload of 595 gives 498666
// ns.
uint64_t PeriodNs(uint32_t reload) {
  return static_cast<uint64_t>(reload) * 1000000000ull / kInputClockHz;
}

class Machine {
 public:
  explicit Machine(const Run& run) : run_(run), chip_(run.chip->data()) {}

  // --- the programmer's registers -------------------------------------------------
  void Out(uint16_t port, uint8_t v) {
    if (__builtin_expect(run_.record != nullptr, 0)) run_.record->push_back({true, port, v});
    ++accesses_;
    if (port == kData) {
      uint8_t before = data_;
      data_ = v;
      // A rising bit 4 loads the shift register from the data lines; a rising bit 6 while bit 4 is
      // high moves it one place left.
      if ((before & 0x10) == 0 && (v & 0x10) != 0) shift_ = DataLines();
      if ((v & 0x10) != 0 && (before & 0x40) == 0 && (v & 0x40) != 0) shift_ <<= 1;
    } else if (port == kControl) {
      uint8_t before = control_;
      control_ = v;
      if ((before & 0x02) == 0 && (v & 0x02) != 0) SetLevel((data_ >> 1) & 7, data_ & 1);
      if ((before & 0x01) == 0 && (v & 0x01) != 0 && latch_ != data_) {
        latch_ = data_;
        Pulse();
      }
    } else if (port == kPic) {
      if (v == kEndOfInterrupt) in_service_ = false;
    } else if (port == kChannel0) {
      // The divisor comes as two writes, low byte first. Only the second takes effect and restarts
      // the period from the present time; a count of 0 selects kStandardReload.
      if (!low_written_) {
        low_ = v;
        low_written_ = true;
      } else {
        low_written_ = false;
        uint32_t count = static_cast<uint32_t>(v) << 8 | low_;
        reload_ = count == 0 ? kStandardReload : count;
        next_tick_ = now_ + PeriodNs(reload_);
      }
    }
    // Time moves on after the write has taken effect, so a tick that falls due during this access
    // sees the new state.
    Advance(kAccessNs);
  }

  uint8_t In(uint16_t port) {
    uint8_t s = 0;
    if (port == kStatus) {
      // Bit 7 is the inverse of the shift register's top bit, and bit 6 is set while the data
      // lines differ from the latch.
      if ((shift_ & 0x80) == 0) s |= 0x80;
      if (DataLines() != latch_) s |= 0x40;
    }
    if (__builtin_expect(run_.record != nullptr, 0)) run_.record->push_back({false, port, s});
    ++accesses_;
    Advance(kAccessNs);
    return s;
  }

  // --- the protocol ----------------------------------------------------------------
  void LatchPulse() {
    // Bit 0 stays high through both writes, so once control rests at 0x01 this sets a line without
    // reloading the data latch.
    Out(kControl, 0x03);
    Out(kControl, 0x01);
  }
  void DataPulse() {
    Out(kControl, 0x00);
    Out(kControl, 0x01);
  }
  void SetLine(uint8_t line, uint8_t level) {
    Out(kData, static_cast<uint8_t>(2 * line + level));
    LatchPulse();
  }
  // The counter moves on the low to high change of kCount. `extra` lies outside the bits that name
  // line and level, so 0x10 does not alter which line is set.
  void StepAddress(uint8_t extra) {
    Out(kData, static_cast<uint8_t>(2 * kCount | extra));
    LatchPulse();
    Out(kData, static_cast<uint8_t>((2 * kCount + 1) | extra));
    LatchPulse();
  }
  void SetHighAddress(uint16_t page) {
    SetLine(kA12, page & 1);
    SetLine(kA13, (page >> 1) & 1);
    SetLine(kA14, (page >> 2) & 1);
  }
  void LoadDataLatch(uint8_t v) {
    Out(kData, v);
    DataPulse();
  }
  // Writing 0x00 first makes bit 4 rise whatever the register held before, so the load is certain
  // to happen.
  void LoadSerialReader() {
    Out(kData, 0x00);
    Out(kData, 0x10);
  }
  // Reads the top bit first. As status bit 7 is inverted, the result is the complement of the
  // loaded byte: 0xAA comes back as 0x55.
  uint8_t ReadSerialByte() {
    uint8_t v = 0;
    for (int bit = 0; bit < 8; ++bit) {
      v = static_cast<uint8_t>(2 * v + (In(kStatus) >> 7));
      Out(kData, 0x10);
      DataPulse();
      Out(kData, 0x50);
      DataPulse();
      Out(kData, 0x10);
      DataPulse();
    }
    return v;
  }
  // Needs kCeN or kOeN high, so that the data lines carry the latch; with both low the chip's byte
  // would be read instead.
  bool Answers() {
    LoadDataLatch(0xAA);
    LoadSerialReader();
    return ReadSerialByte() == 0x55;
  }
  void EnterWaitingState(bool writer) {
    SetLine(kReset, 1);
    StepAddress(writer ? 0 : 0x10);
    SetLine(kVppN, 1);
    SetLine(kCeN, 1);
    SetLine(kOeN, 1);
    if (writer) SetLine(kA14, 1);
    SetHighAddress(0);
  }
  void EnterReadState() {
    SetLine(kReset, 0);
    LoadDataLatch(0xFF);
    SetLine(kOeN, 0);
    SetLine(kCeN, 0);
  }
  void LeaveReadState() {
    SetLine(kCeN, 1);
    SetLine(kOeN, 1);
    SetLine(kReset, 1);
  }

  // --- the console -----------------------------------------------------------------
  void Text(const char* text) { Write(text, std::strlen(text)); }
  void AddressField(uint16_t a) {
    char f[16];
    Digits(f, a, 5);
    std::memset(f + 5, '\b', 5);
    Write(f, 10);
  }
  // The percentage is cut, not rounded: address 327 of 32768 gives 1 and address 326 still gives
  // 0. Ten backspaces return the cursor so that the next field overwrites this one.
  void ProgressField(uint16_t a, uint32_t size) {
    auto percent = static_cast<uint16_t>(static_cast<long double>(a + 1) /
                                         static_cast<long double>(size) * 100.0L);
    char f[24];
    Digits(f, a, 5);
    Digits(f + 5, percent, 4);
    f[9] = '%';
    std::memset(f + 10, '\b', 10);
    Write(f, 20);
  }

  // --- time and the timer ----------------------------------------------------------
  [[gnu::always_inline]] void Advance(uint64_t ns) {
    uint64_t target = now_ + ns;
    // The common case: no tick is due or held, so only the time changes. A tick due exactly at the
    // target takes the slow path.
    if (target < next_tick_ && !held_) {
      now_ = target;
      return;
    }
    AdvanceThroughTicks(target);
  }
  [[gnu::noinline]] void AdvanceThroughTicks(uint64_t target) {
    RunTicksUntil(target);
    // The handler's own port accesses may already have carried the time past the target, and it
    // must not go back.
    if (now_ < target) now_ = target;
  }
  void DelayMs(uint16_t ms) { Advance(static_cast<uint64_t>(ms) * 1000000ull); }
  void WaitForInterrupt() { Advance(next_tick_ > now_ ? next_tick_ - now_ : 0); }
  void DisableInterrupts() { enabled_ = false; }
  void EnableInterrupts() {
    enabled_ = true;
    DeliverHeld();
  }
  void SetTimerRate(uint16_t reload) {
    // A tick that falls due between the two bytes is held, and EnableInterrupts delivers it once
    // the divisor is complete.
    DisableInterrupts();
    Out(kChannel0, static_cast<uint8_t>(reload & 0xFF));
    Out(kChannel0, static_cast<uint8_t>(reload >> 8));
    EnableInterrupts();
  }

  // --- the pulse engine, 27256 form --------------------------------------------------
  void PulseTick() {
    // counter_byte_ is the whole state: 0 asks for a start, 1 to 24 number the programming pulses,
    // 25 is idle, and above 25 it counts down the closing pulse.
    uint8_t n = counter_byte_;
    if (n >= 1 && n <= 24) {
      SetLine(kOeN, 0);
      Settle();
      // A match after pulse n keeps kCeN low for 3n more ticks. For n = 1 this sets 28, the
      // increment and decrement below cancel out in this tick, and the next three ticks bring it
      // to 25.
      if ((In(kStatus) & 0x40) == 0) counter_byte_ = static_cast<uint8_t>(3 * n + 25);
      SetLine(kOeN, 1);
      // After a 24th pulse without a match this reaches 25 with kCeN still low; the caller's own
      // comparison then finds the failure.
      ++counter_byte_;
    }
    if (counter_byte_ > 25 && --counter_byte_ == 25) SetLine(kCeN, 1);
    if (counter_byte_ == 0) {
      SetLine(kCeN, 0);
      counter_byte_ = 1;
    }
    Out(kPic, kEndOfInterrupt);
  }
  // Costs real processor work but no virtual time. work_ is volatile so that the loop is not
  // optimised away.
  void Settle() {
    work_ = 0;
    while (work_ != 255) work_ = static_cast<uint8_t>(work_ + 1);
  }

  bool engine_ = false;
  uint8_t counter_byte_ = 25;
  uint64_t accesses_ = 0;

 private:
  uint32_t Address() const {
    return counter_ | static_cast<uint32_t>(lines_[kA12]) << 12 |
           static_cast<uint32_t>(lines_[kA13]) << 13 | static_cast<uint32_t>(lines_[kA14]) << 14;
  }
  // The chip drives the lines only with kCeN and kOeN both low; otherwise they follow the latch,
  // and status bit 6 reads clear.
  uint8_t DataLines() const {
    return lines_[kCeN] == 0 && lines_[kOeN] == 0 ? chip_[Address()] : latch_;
  }
  void SetLevel(uint8_t line, uint8_t level) {
    uint8_t before = lines_[line];
    if (before == level) return;
    lines_[line] = level;
    if (lines_[kReset] == 1) {
      counter_ = 0;
    } else if (line == kCount && level == 1) {
      // The counter holds 12 bits, so after 0x0FFF it wraps to 0 and SetHighAddress must supply
      // the next page.
      counter_ = (counter_ + 1) & 0x0FFF;
    }
    Pulse();
  }
  // A byte takes the latch's zero bits once a program pulse of 0.1 ms has ended.
  void Pulse() {
    bool condition = lines_[kVppN] == 0 && lines_[kCeN] == 0 && lines_[kOeN] == 1;
    uint32_t a = Address();
    // A change of address or latch ends a pulse just as a changed control line does. The saved
    // address and latch are used, since the current ones may already be different.
    if (pulse_on_ && (!condition || a != pulse_address_ || latch_ != pulse_latch_)) {
      pulse_on_ = false;
      // Programming can only clear bits: 0xF0 with a latch of 0x3C becomes 0x30. A shorter pulse
      // leaves the byte as it was.
      if (now_ - pulse_start_ >= kMinPulseNs) chip_[pulse_address_] &= pulse_latch_;
    }
    if (!pulse_on_ && condition) {
      pulse_on_ = true;
      pulse_start_ = now_;
      pulse_address_ = a;
      pulse_latch_ = latch_;
    }
  }
  void RunTicksUntil(uint64_t t) {
    // Reached from the handler's own accesses. Ticks due now are only marked, and several of them
    // merge into one held tick.
    if (delivering_) {
      while (next_tick_ <= t) {
        held_ = true;
        next_tick_ += PeriodNs(reload_);
      }
      return;
    }
    DeliverHeld();
    while (next_tick_ <= t) {
      uint64_t at = next_tick_;
      // Moved on before the handler runs, because its accesses come back through Advance and would
      // find the same tick due again.
      next_tick_ += PeriodNs(reload_);
      if (at > now_) now_ = at;
      Request();
      DeliverHeld();
    }
  }
  void Request() {
    if (!enabled_ || in_service_ || delivering_) {
      held_ = true;
      return;
    }
    held_ = false;
    delivering_ = true;
    in_service_ = true;
    if (engine_) {
      PulseTick();
    } else {
      Out(kPic, kEndOfInterrupt);
    }
    delivering_ = false;
  }
  // Loops because another tick may become held while the handler runs.
  void DeliverHeld() {
    while (held_ && enabled_ && !in_service_ && !delivering_) Request();
  }
  // Digits come out lowest first and are then reversed behind the padding. A value wider than
  // `width` is written in full, so the caller's buffer must have room.
  static void Digits(char* out, unsigned value, int width) {
    char d[8];
    int n = 0;
    do {
      d[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    int pad = width > n ? width - n : 0;
    for (int i = 0; i < pad; ++i) out[i] = ' ';
    for (int i = 0; i < n; ++i) out[pad + i] = d[n - 1 - i];
  }
  void Write(const char* bytes, size_t n) {
    if (::write(run_.console_fd, bytes, n) < 0) std::perror("model console");
  }

  const Run& run_;
  // Points into the caller's vector, so programming changes that chip directly; the vector must
  // not be resized during the run.
  uint8_t* chip_;
  uint8_t data_ = 0;
  uint8_t control_ = 0x0C;
  uint8_t lines_[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  uint8_t latch_ = 0xFF;
  uint16_t counter_ = 0;
  uint8_t shift_ = 0;
  bool pulse_on_ = false;
  uint64_t pulse_start_ = 0;
  uint32_t pulse_address_ = 0;
  uint8_t pulse_latch_ = 0;
  volatile uint8_t work_ = 0;

  uint64_t now_ = 0;
  uint32_t reload_ = kStandardReload;
  uint64_t next_tick_ = PeriodNs(kStandardReload);
  bool low_written_ = false;
  uint8_t low_ = 0;
  bool enabled_ = true;
  bool in_service_ = false;
  bool held_ = false;
  bool delivering_ = false;
};

// The banner: the product and version as the build names them, then the tool's name.
void Start(Machine& m, const char* tool) {
  m.Text("\r\n");
  char banner[64];
  snprintf(banner, sizeof banner, "%s %s ", lptburn::kProductAndVersion, tool);
  m.Text(banner);
  if (!m.Answers()) return;
  m.Text("na LPT1");
  m.Text("\r\n");
}

// The verify pass both chipget and chipput end with; `extra` is the read tools' command bit.
bool Verify(Machine& m, const uint8_t* image, uint8_t extra) {
  m.Text("Verifikacija...\r\n");
  // Raising and lowering reset returns the address counter to 0. The callers have already set kCeN
  // and kOeN low so that the chip drives the lines.
  m.SetLine(kReset, 1);
  m.SetLine(kReset, 0);
  for (uint32_t i = 0; i < kChipSize; ++i) {
    auto a = static_cast<uint16_t>(i);
    m.SetHighAddress(a >> 12);
    m.LoadSerialReader();
    m.AddressField(a);
    if ((m.ReadSerialByte() ^ 0xFF) != image[a]) return false;
    m.StepAddress(extra);
  }
  return true;
}

// The first pass of chipchk (`image` null: false at the first byte that is not blank) and
// of chipget (the bytes into `image`).
bool ReadPass(Machine& m, uint8_t* image) {
  m.EnterReadState();
  for (uint32_t i = 0; i < kChipSize; ++i) {
    auto a = static_cast<uint16_t>(i);
    m.SetHighAddress(a >> 12);
    m.AddressField(a);
    m.LoadSerialReader();
    uint8_t raw = m.ReadSerialByte();
    // An erased 0xFF arrives complemented as 0, so anything else ends the blank test here.
    if (image == nullptr && raw != 0) return false;
    if (image != nullptr) image[a] = raw ^ 0xFF;
    m.StepAddress(0x10);
  }
  return true;
}

int Blank(Machine& m) {
  m.EnterWaitingState(false);
  m.Text("Vstavi EPROM 27256 v podno\xA7je in pritisni [space]\r\n");
  m.Text("Testiranje...\r\n");
  if (!ReadPass(m, nullptr)) return 1;
  m.LeaveReadState();
  if (!m.Answers()) return 69;
  m.Text("Eprom je prazen\r\n");
  m.Text("Vzami EPROM iz programatorja.\r\n");
  return 0;
}

int Read(Machine& m, const std::string& path) {
  static uint8_t image[kChipSize];
  m.EnterWaitingState(false);
  m.Text("Vstavi EPROM 27256 v podno\xA7je in pritisni [space]\r\n");
  m.Text("Branje...\r\n");
  ReadPass(m, image);
  // The chip must leave the data lines before Answers, whose test byte comes back through them;
  // both lines go low again for the verify pass.
  m.SetLine(kCeN, 1);
  m.SetLine(kOeN, 1);
  if (!m.Answers()) return 69;
  m.SetLine(kOeN, 0);
  m.SetLine(kCeN, 0);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 || write(fd, image, kChipSize) != static_cast<ssize_t>(kChipSize)) return 101;
  close(fd);
  if (!Verify(m, image, 0x10)) return 1;
  m.LeaveReadState();
  if (!m.Answers()) return 69;
  m.Text(
      "Branje uspe\xE7no kon\x9F"
      "ano.\r\n");
  m.Text("Vzami EPROM iz programatorja.\r\n");
  return 0;
}

int Program(Machine& m, const std::string& path) {
  static uint8_t image[kChipSize];
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || read(fd, image, kChipSize) != static_cast<ssize_t>(kChipSize)) return 66;
  close(fd);
  m.EnterWaitingState(true);
  m.Text("Vstavi EPROM 27256 v programator in pritisni [space]\r\n");
  m.Text("Programiranje...\r\n");
  m.SetLine(kReset, 0);
  m.SetLine(kVppN, 0);
  m.DelayMs(1000);
  // 25 is the idle state, so ticks before the first byte only acknowledge the interrupt.
  m.counter_byte_ = 25;
  m.DisableInterrupts();
  m.engine_ = true;
  m.EnableInterrupts();
  // The quotient is 595, a tick about every 498.67 µs.
  m.SetTimerRate(1190000 / 2000);
  for (uint32_t i = 0; i < kChipSize; ++i) {
    auto a = static_cast<uint16_t>(i);
    m.LoadDataLatch(image[a]);
    m.SetHighAddress(a >> 12);
    m.ProgressField(a, kChipSize);
    // Starts the engine, so latch and address must be set by now: the next tick lowers kCeN. The
    // loop below ends when the count is back at 25, whether the byte took or not.
    m.counter_byte_ = 0;
    while (m.counter_byte_ != 25) m.WaitForInterrupt();
    m.SetLine(kOeN, 0);
    m.SetLine(kCeN, 0);
    m.Settle();
    // Bit 6 is set if the chip's byte still differs from the latch, which ends the run after the
    // pulses are used up.
    if ((m.In(kStatus) & 0x40) != 0) return 1;
    m.SetLine(kCeN, 1);
    m.SetLine(kOeN, 1);
    m.StepAddress(0);
  }
  m.SetTimerRate(0);
  m.DisableInterrupts();
  m.engine_ = false;
  m.EnableInterrupts();
  m.SetLine(kCeN, 1);
  m.SetLine(kOeN, 1);
  m.SetLine(kVppN, 1);
  m.SetLine(kReset, 1);
  m.Text("\r\n");
  m.Text(
      "Programiranje uspe\xE7no kon\x9F"
      "ano\r\n");
  m.DelayMs(1000);
  m.Text("\r\n");
  m.SetLine(kCeN, 0);
  m.SetLine(kOeN, 0);
  if (!Verify(m, image, 0)) return 1;
  m.SetLine(kCeN, 1);
  m.SetLine(kOeN, 1);
  m.SetLine(kReset, 1);
  m.Text(
      "Verifikacija uspe\xE7no kon\x9F"
      "ano.\r\n");
  m.Text("Vzami EPROM iz programatorja.\r\n");
  return 0;
}

}  // namespace

int RunModel(const Run& run, uint64_t& accesses) {
  Machine m(run);
  int code = 0;
  switch (run.tool) {
    case Tool::kChipchk:
      Start(m, "chipchk");
      code = Blank(m);
      break;
    case Tool::kChipget:
      Start(m, "chipget");
      code = Read(m, run.image_path);
      break;
    case Tool::kChipput:
      Start(m, "chipput");
      code = Program(m, run.image_path);
      break;
  }
  accesses = m.accesses_;
  return code;
}

std::vector<Access> ReadTraceAccesses(const std::string& path) {
  std::vector<Access> out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened gives the same empty list as one with no accesses.
  if (fd < 0) return out;
  trace_line::LineReader lines(fd);
  std::string_view line;
  while (lines.Next(line)) {
    trace_line::Access a{};
    if (trace_line::Read(line, a) == trace_line::Kind::kAccess)
      out.push_back({a.out, a.port, a.value});
  }
  close(fd);
  return out;
}

long FirstDifference(const std::vector<Access>& a, const std::vector<Access>& b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    uint8_t mask = a[i].out ? 0xFF : 0xC0;
    if (a[i].out != b[i].out || a[i].port != b[i].port ||
        (a[i].value & mask) != (b[i].value & mask)) {
      return static_cast<long>(i);
    }
  }
  // Lists of 10 and 12 entries that agree in the first 10 give 10.
  return a.size() == b.size() ? -1 : static_cast<long>(n);
}

}  // namespace tool_model
