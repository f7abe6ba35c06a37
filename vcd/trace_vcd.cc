// Trace to VCD. The programmer is modelled from the register values alone, as the device
// sees them: a command is latched from the data register on the rising auto-feed bit
// (control bit 1), the data latch on the rising strobe bit (bit 0); COUNT rising steps the
// 12-bit counter unless RESET holds it at 0.
#include "vcd/trace_vcd.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/pc_ports.h"
#include "base/programmer_lines.h"
#include "lptburn/version.h"

namespace {

// The end of interrupt is an instant; the dump shows it as a pulse of 1 us, or of one
// unit where that is longer, so it never vanishes in its own time step.
constexpr uint64_t kEoiPulseNs = 1000;

using Access = trace_line::Access;

std::string Bits(uint32_t value, int width) {
  std::string s = "b";
  for (int i = width - 1; i >= 0; --i) s += ((value >> i) & 1) != 0 ? '1' : '0';
  return s;
}

class Dump {
 public:
  Dump(std::ostream& out, VcdForm form, const Timescale& scale)
      : out_(out), form_(form), scale_(scale) {}

  void Header(const DumpedRun& run) {
    if (!run.start.empty()) out_ << "$date " << run.start << " $end\n";
    out_ << "$version lptburn-vcd " << lptburn::kVersion << " $end\n";
    out_ << "$comment programmer on " << LptName(run.base) << " (0x" << std::hex << run.base
         << std::dec << ")" << (run.about.empty() ? "" : "; ") << run.about << " $end\n";
    out_ << "$timescale " << scale_.text << " $end\n";
    out_ << "$scope module programmer $end\n";
    for (int i = 7; i >= 0; --i) Var(1, kLineNames[i]);
    Var(12, "COUNTER");
    Var(8, "DATA_LATCH");
    Var(1, "STATUS6");
    Var(1, "STATUS7");
    out_ << "$upscope $end\n$scope module timer $end\n";
    Var(17, "RELOAD");
    Var(1, "EOI");
    out_ << "$upscope $end\n$enddefinitions $end\n";
  }

  void Initial(const std::vector<std::string>& values) {
    out_ << "#0\n$dumpvars\n";
    for (size_t i = 0; i < values.size(); ++i) Emit(static_cast<int>(i), values[i], nullptr);
    out_ << "$end\n";
    last_ = values;
    changed_ns_.assign(values.size(), kNever);
  }

  // The shortest time between two changes of one signal at different times, in ns; 0 for
  // none.
  uint64_t FinestGap() const { return finest_gap_ns_; }

  // The dump runs on to the trace's last access: a reader that takes samples up to each
  // time stamp (sigrok) then has the last change too.
  void End(uint64_t ns) {
    if (ns / scale_.ns > time_) out_ << "#" << ns / scale_.ns << "\n";
  }

  void Change(uint64_t ns, int id, const std::string& value) {
    std::string& last = last_[static_cast<size_t>(id)];
    if (last == value) return;
    Measure(ns, static_cast<size_t>(id));
    uint64_t t = ns / scale_.ns;
    if (t != time_) {
      out_ << "#" << t << "\n";
      time_ = t;
    }
    Emit(id, value, &last);
    last = value;
  }

 private:
  // A vector is one wire of its width, or (kBits) one wire a bit, NAME[n], most
  // significant first: Debian's libsigrok takes 1-bit wires only.
  void Var(int width, const char* name) {
    std::vector<int> bits;
    if (width == 1 || form_ == VcdForm::kVectors) {
      bits.push_back(wires_);
      out_ << "$var wire " << width << " " << Id(wires_++) << " " << name << " $end\n";
    } else {
      for (int b = width - 1; b >= 0; --b) {
        bits.push_back(wires_);
        out_ << "$var wire 1 " << Id(wires_++) << " " << name << "[" << b << "] $end\n";
      }
    }
    signals_.push_back(bits);
  }
  static std::string Id(int n) { return std::string(1, static_cast<char>('!' + n)); }
  void Measure(uint64_t ns, size_t id) {
    uint64_t before = changed_ns_[id];
    changed_ns_[id] = ns;
    if (before == kNever || ns == before) return;
    uint64_t gap = ns - before;
    if (finest_gap_ns_ == 0 || gap < finest_gap_ns_) finest_gap_ns_ = gap;
  }
  // Every bit of `value` (a 'b' vector or one level), or only those unlike `last`.
  void Emit(int id, const std::string& value, const std::string* last) {
    const std::vector<int>& wires = signals_[static_cast<size_t>(id)];
    if (value[0] != 'b') {
      out_ << value << Id(wires[0]) << "\n";
    } else if (wires.size() == 1) {
      out_ << value << " " << Id(wires[0]) << "\n";
    } else {
      for (size_t k = 0; k < wires.size(); ++k) {
        if (last == nullptr || (*last)[k + 1] != value[k + 1]) {
          out_ << value[k + 1] << Id(wires[k]) << "\n";
        }
      }
    }
  }

  std::ostream& out_;
  VcdForm form_;
  Timescale scale_;
  int wires_ = 0;
  // Per signal, its wires: one, or one a bit.
  std::vector<std::vector<int>> signals_;
  uint64_t time_ = 0;
  std::vector<std::string> last_;
  static constexpr uint64_t kNever = UINT64_MAX;
  std::vector<uint64_t> changed_ns_;  // per signal, its last change
  uint64_t finest_gap_ns_ = 0;
};

// Signal ids, in the order the header declares them.
int LineId(int line) { return 7 - line; }
constexpr int kCounterId = 8;
constexpr int kLatchId = 9;
constexpr int kStatus6Id = 10;
constexpr int kStatus7Id = 11;
constexpr int kReloadId = 12;
constexpr int kEoiId = 13;

// The programmer and the timer as the accesses leave them, each change into the dump.
class Model {
 public:
  Model(Dump& dump, uint16_t base, uint64_t eoi_pulse_ns)
      : dump_(dump), base_(base), eoi_pulse_ns_(eoi_pulse_ns) {}

  void Start() {
    std::vector<std::string> initial;
    for (int i = 7; i >= 0; --i) initial.push_back(std::to_string(lines_[i]));
    initial.push_back(Bits(counter_, 12));
    initial.push_back(Bits(latch_, 8));
    initial.push_back("x");
    initial.push_back("x");
    initial.push_back(Bits(kStandardReload, 17));
    initial.push_back("0");
    dump_.Initial(initial);
  }

  void Apply(const Access& a) {
    if (eoi_end_ != 0 && a.ns >= eoi_end_) {
      dump_.Change(eoi_end_, kEoiId, "0");
      eoi_end_ = 0;
    }
    if (a.port == kPicCommandPort && a.out && a.value == kEndOfInterrupt) {
      EndOfInterrupt(a);
    } else if (a.port == kTimerChannel0Port && a.out) {
      TimerByte(a);
    } else if (a.port >= base_ && a.port <= base_ + 2) {
      PortAccess(a);
    }
  }

  void Finish() {
    if (eoi_end_ != 0) dump_.Change(eoi_end_, kEoiId, "0");
  }

 private:
  void EndOfInterrupt(const Access& a) {
    if (eoi_end_ != 0) dump_.Change(a.ns, kEoiId, "0");
    dump_.Change(a.ns, kEoiId, "1");
    eoi_end_ = a.ns + eoi_pulse_ns_;
  }

  // Low byte, then high byte; 0 is the standard 65536.
  void TimerByte(const Access& a) {
    if (!low_written_) {
      low_ = a.value;
      low_written_ = true;
      return;
    }
    low_written_ = false;
    uint32_t reload = static_cast<uint32_t>(a.value) << 8 | low_;
    dump_.Change(a.ns, kReloadId, Bits(reload == 0 ? kStandardReload : reload, 17));
  }

  void PortAccess(const Access& a) {
    uint8_t reg = static_cast<uint8_t>(a.port - base_);
    if (!a.out) {
      if (reg == 1) {
        dump_.Change(a.ns, kStatus6Id, (a.value & 0x40) != 0 ? "1" : "0");
        dump_.Change(a.ns, kStatus7Id, (a.value & 0x80) != 0 ? "1" : "0");
      }
    } else if (reg == 0) {
      data_ = a.value;
    } else if (reg == 2) {
      ControlWrite(a);
    }
  }

  void ControlWrite(const Access& a) {
    uint8_t before = control_;
    control_ = a.value;
    if ((before & kAutoFeedBit) == 0 && (control_ & kAutoFeedBit) != 0) LatchCommand(a.ns);
    if ((before & kStrobeBit) == 0 && (control_ & kStrobeBit) != 0) {
      latch_ = data_;
      dump_.Change(a.ns, kLatchId, Bits(latch_, 8));
    }
  }

  // A command: line (data bits 1-3) to level (bit 0); the counter follows COUNT and RESET.
  void LatchCommand(uint64_t ns) {
    int l = (data_ >> 1) & 0x07;
    uint8_t level = data_ & 0x01;
    uint8_t was = lines_[l];
    lines_[l] = level;
    dump_.Change(ns, LineId(l), std::to_string(level));
    if (lines_[RESET] == 1) {
      counter_ = 0;
    } else if (l == COUNT && was == 0 && level == 1) {
      counter_ = (counter_ + 1) & 0x0FFF;
    }
    dump_.Change(ns, kCounterId, Bits(counter_, 12));
  }

  Dump& dump_;
  uint16_t base_;
  uint64_t eoi_pulse_ns_;
  uint8_t lines_[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  uint16_t counter_ = 0;
  uint8_t data_ = 0;
  uint8_t control_ = 0x0C;
  uint8_t latch_ = 0xFF;
  bool low_written_ = false;
  uint8_t low_ = 0;
  uint64_t eoi_end_ = 0;
};

}  // namespace

bool ReadTimescale(const std::string& text, Timescale& scale) {
  size_t digits = text.find_first_not_of("0123456789");
  if (digits == std::string::npos || digits == 0) return false;
  std::string number = text.substr(0, digits);
  std::string unit = text.substr(text[digits] == ' ' ? digits + 1 : digits);
  static constexpr struct {
    const char* name;
    uint64_t ns;
  } kUnits[] = {{"ns", 1}, {"us", 1000}, {"ms", 1000000}, {"s", 1000000000}};
  for (const auto& u : kUnits) {
    if (unit != u.name) continue;
    for (uint64_t times : {1, 10, 100}) {
      if (number == std::to_string(times)) {
        scale = {times * u.ns, number + " " + u.name};
        return true;
      }
    }
  }
  return false;
}

uint64_t FinestChangeGap(const std::vector<Access>& accesses, uint16_t base) {
  // The dump itself, written nowhere in nanoseconds.
  std::ostream nowhere(nullptr);
  Dump dump(nowhere, VcdForm::kVectors, Timescale{1, "1 ns"});
  dump.Header(DumpedRun{base, {}, {}});
  Model model(dump, base, kEoiPulseNs);
  model.Start();
  for (const Access& a : accesses) model.Apply(a);
  model.Finish();
  return dump.FinestGap();
}

Timescale FitTimescale(uint64_t finest_gap_ns) {
  Timescale scale;
  if (finest_gap_ns == 0 || finest_gap_ns >= 1000) return scale;
  scale = finest_gap_ns >= 100  ? Timescale{100, "100 ns"}
          : finest_gap_ns >= 10 ? Timescale{10, "10 ns"}
                                : Timescale{1, "1 ns"};
  return scale;
}

void WriteVcd(const std::vector<Access>& accesses, const DumpedRun& run, const Timescale& scale,
              std::ostream& out, VcdForm form) {
  Dump dump(out, form, scale);
  dump.Header(run);
  Model model(dump, run.base, std::max(kEoiPulseNs, scale.ns));
  model.Start();
  for (const Access& a : accesses) model.Apply(a);
  model.Finish();
  dump.End(accesses.back().ns);
}
