// Trace to VCD. The programmer is modelled from the register values alone, as the device
// sees them: a command is latched from the data register on the rising auto-feed bit
// (control bit 1), the data latch on the rising strobe bit (bit 0); COUNT rising steps the
// 12-bit counter unless RESET holds it at 0.
#include "vcd/trace_vcd.h"

#include <cstdio>
#include <sstream>
#include <string_view>
#include <vector>

#include "lptburn/version.h"

namespace {

constexpr uint16_t kBases[] = {0x378, 0x278};
constexpr uint16_t kTimerPort = 0x40;
constexpr uint16_t kPicPort = 0x20;
constexpr uint8_t kEndOfInterrupt = 0x20;
constexpr uint8_t kAutoFeedBit = 0x02;
constexpr uint8_t kStrobeBit = 0x01;
constexpr uint8_t kLatchControl = 0x03;
constexpr uint64_t kEoiPulseNs = 1000;
constexpr uint32_t kStandardReload = 65536;

// Line numbers as the programmer's control latch has them.
const char* const kLineNames[8] = {"A12",  "A13",  "A14_PGM", "VPP_N",
                                   "OE_N", "CE_N", "COUNT",   "RESET"};
constexpr int kCount = 6;
constexpr int kReset = 7;

struct Access {
  uint64_t ns;
  bool out;
  uint16_t port;
  uint8_t value;
};

bool Parse(const std::string& line, Access& a) {
  unsigned long long us = 0, frac = 0;
  char dir[4] = {};
  unsigned port = 0, value = 0;
  int n = 0;
  if (sscanf(line.c_str(), "%llu.%3llu %3s %x %x%n", &us, &frac, dir, &port, &value, &n) != 5) {
    return false;
  }
  if (std::string_view(dir) != "out" && std::string_view(dir) != "in") return false;
  if (port > 0xFFFF || value > 0xFF) return false;
  a = {us * 1000 + frac, dir[0] == 'o', static_cast<uint16_t>(port), static_cast<uint8_t>(value)};
  return true;
}

std::string Bits(uint32_t value, int width) {
  std::string s = "b";
  for (int i = width - 1; i >= 0; --i) s += ((value >> i) & 1) != 0 ? '1' : '0';
  return s;
}

class Dump {
 public:
  Dump(std::ostream& out, VcdForm form) : out_(out), form_(form) {}

  void Header(uint16_t base) {
    out_ << "$version lptburn-vcd " << lptburn::kVersion << " $end\n";
    out_ << "$comment programmer on " << (base == 0x378 ? "LPT1" : "LPT2") << " (0x" << std::hex
         << base << std::dec << ") $end\n";
    out_ << "$timescale 1 ns $end\n";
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
  }

  void Change(uint64_t ns, int id, const std::string& value) {
    std::string& last = last_[static_cast<size_t>(id)];
    if (last == value) return;
    if (ns != time_) {
      out_ << "#" << ns << "\n";
      time_ = ns;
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
  int wires_ = 0;
  // Per signal, its wires: one, or one a bit.
  std::vector<std::vector<int>> signals_;
  uint64_t time_ = 0;
  std::vector<std::string> last_;
};

// Signal ids, in the order the header declares them.
int LineId(int line) { return 7 - line; }
constexpr int kCounterId = 8;
constexpr int kLatchId = 9;
constexpr int kStatus6Id = 10;
constexpr int kStatus7Id = 11;
constexpr int kReloadId = 12;
constexpr int kEoiId = 13;

}  // namespace

VcdResult TraceToVcd(std::istream& in, std::ostream& out, VcdForm form) {
  VcdResult result;
  std::vector<Access> accesses;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty()) continue;
    Access a;
    if (!Parse(line, a)) {
      result.error = "line " + std::to_string(number) + ": not a trace line";
      return result;
    }
    accesses.push_back(a);
  }
  // The programmer's port is the one whose latch took a command; the probe never latches.
  for (const Access& a : accesses) {
    for (uint16_t base : kBases) {
      if (a.out && a.port == base + 2 && a.value == kLatchControl) result.base = base;
    }
    if (result.base != 0) break;
  }
  if (result.base == 0) {
    result.error = "no port took a command: the programmer never answered in this trace";
    return result;
  }
  uint16_t base = result.base;
  Dump dump(out, form);
  dump.Header(base);
  uint8_t lines[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  uint16_t counter = 0;
  uint8_t data = 0, control = 0x0C, latch = 0xFF;
  bool low_written = false;
  uint8_t low = 0;
  std::vector<std::string> initial;
  for (int i = 7; i >= 0; --i) initial.push_back(std::to_string(lines[i]));
  initial.push_back(Bits(counter, 12));
  initial.push_back(Bits(latch, 8));
  initial.push_back("x");
  initial.push_back("x");
  initial.push_back(Bits(kStandardReload, 17));
  initial.push_back("0");
  dump.Initial(initial);
  uint64_t eoi_end = 0;
  for (const Access& a : accesses) {
    if (eoi_end != 0 && a.ns >= eoi_end) {
      dump.Change(eoi_end, kEoiId, "0");
      eoi_end = 0;
    }
    if (a.port == kPicPort && a.out && a.value == kEndOfInterrupt) {
      if (eoi_end != 0) dump.Change(a.ns, kEoiId, "0");
      dump.Change(a.ns, kEoiId, "1");
      eoi_end = a.ns + kEoiPulseNs;
      continue;
    }
    if (a.port == kTimerPort && a.out) {
      if (!low_written) {
        low = a.value;
        low_written = true;
      } else {
        low_written = false;
        uint32_t reload = static_cast<uint32_t>(a.value) << 8 | low;
        dump.Change(a.ns, kReloadId, Bits(reload == 0 ? kStandardReload : reload, 17));
      }
      continue;
    }
    if (a.port < base || a.port > base + 2) continue;
    uint8_t reg = static_cast<uint8_t>(a.port - base);
    if (!a.out) {
      if (reg == 1) {
        dump.Change(a.ns, kStatus6Id, (a.value & 0x40) != 0 ? "1" : "0");
        dump.Change(a.ns, kStatus7Id, (a.value & 0x80) != 0 ? "1" : "0");
      }
      continue;
    }
    if (reg == 0) {
      data = a.value;
      continue;
    }
    if (reg != 2) continue;
    uint8_t before = control;
    control = a.value;
    if ((before & kAutoFeedBit) == 0 && (control & kAutoFeedBit) != 0) {
      int l = (data >> 1) & 0x07;
      uint8_t level = data & 0x01;
      uint8_t was = lines[l];
      lines[l] = level;
      dump.Change(a.ns, LineId(l), std::to_string(level));
      if (lines[kReset] == 1) {
        counter = 0;
      } else if (l == kCount && was == 0 && level == 1) {
        counter = (counter + 1) & 0x0FFF;
      }
      dump.Change(a.ns, kCounterId, Bits(counter, 12));
    }
    if ((before & kStrobeBit) == 0 && (control & kStrobeBit) != 0) {
      latch = data;
      dump.Change(a.ns, kLatchId, Bits(latch, 8));
    }
  }
  if (eoi_end != 0) dump.Change(eoi_end, kEoiId, "0");
  result.ok = true;
  return result;
}
