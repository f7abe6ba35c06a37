// The failed chip's pattern. The kinds are tried from the most specific down, so a fault
// that fits two is named by the narrower: an empty chip is "nothing took" before it is
// "1s where the image has 0s", a stuck data line is one data line before it is bits
// wrong one way, copies of one half are an address line before they are scattered cells.
// Instability comes before the kinds read from one reading, which it would make up.
#include "core/failure_pattern.h"

#include <bit>

#include "base/chip_types.h"
#include "base/socket_pins.h"
#include "pc/end/language.h"
#include "pc/end/message.h"

namespace {

constexpr uint8_t kErased = 0xFF;
// The last byte ShiftSerialReader strobes into the data latch.
constexpr uint8_t kSerialStrobeByte = 0x10;
// The addresses a line names before "and N more".
constexpr size_t kNamedAddresses = 5;
// Changes all in one bit at fewer bytes than this are as likely weak cells as a line.
constexpr uint32_t kLooseLineMin = 8;
// One byte in one bit tells a line from a cell no better than a coin.
constexpr uint32_t kDataLineMin = 2;

struct Collected {
  uint32_t count = 0;
  std::vector<uint16_t> first;
  void Add(uint32_t a) {
    if (count++ < kNamedAddresses) first.push_back(static_cast<uint16_t>(a));
  }
};

uint32_t AddressBitsOf(size_t size) {
  uint32_t bits = 0;
  while ((size_t{1} << bits) < size) ++bits;
  return bits;
}

const ChipTypeRow* TypeOfSize(size_t size) {
  for (const ChipTypeRow& row : kChipTypes) {
    if (row.size == size) return &row;
  }
  return nullptr;
}

bool Programmed(FailureContext context) {
  return context == FailureContext::kProgramming || context == FailureContext::kVerify;
}

bool AgainstAnImage(FailureContext context) {
  return Programmed(context) || context == FailureContext::kComparison;
}

// What the chip reads where it should not: the first reading, or the second where only
// that one is wrong.
uint8_t WrongValue(const FailureReadings& r, size_t a) {
  return r.first[a] != r.expected[a] ? r.first[a] : r.second[a];
}

// Whether address line `line` makes no difference to what the chip reads; `evidence` when
// it should have made one somewhere.
bool MakesNoDifference(const FailureReadings& r, uint32_t line, bool& evidence) {
  size_t bit = size_t{1} << line;
  evidence = false;
  for (size_t a = 0; a < r.first.size(); ++a) {
    if (r.first[a] != r.first[a ^ bit] || r.second[a] != r.second[a ^ bit]) return false;
    // What a failed pass left past its byte is no evidence of how the chip answers.
    evidence = evidence || (r.counted[a] == kWanted && r.counted[a ^ bit] == kWanted &&
                            r.expected[a] != r.expected[a ^ bit]);
  }
  return true;
}

// The lowest address line that makes no difference where it should, and whether every
// line above it makes none either (as in a smaller chip, whose copies fill the socket's
// range); -1 for none.
int DeadAddressLine(const FailureReadings& r, bool& upper_block) {
  uint32_t bits = AddressBitsOf(r.first.size());
  for (uint32_t line = 0; line < bits; ++line) {
    bool evidence = false;
    if (!MakesNoDifference(r, line, evidence) || !evidence) continue;
    upper_block = line + 1 < bits && TypeOfSize(size_t{1} << line) != nullptr;
    for (uint32_t above = line + 1; above < bits && upper_block; ++above) {
      upper_block = MakesNoDifference(r, above, evidence);
    }
    return static_cast<int>(line);
  }
  return -1;
}

// Every difference in one bit, the same way: the line and the level it reads at.
bool OneDataLine(const FailureReadings& r, const Collected& wrong, FailurePattern& p) {
  if (wrong.count < kDataLineMin) return false;
  uint8_t bit = 0;
  uint8_t reads = 0;
  uint32_t could_show = 0;
  for (size_t a = 0; a < r.first.size(); ++a) {
    if (r.counted[a] == 0 || WrongValue(r, a) == r.expected[a]) continue;
    uint8_t off = WrongValue(r, a) ^ r.expected[a];
    if (std::popcount(off) != 1 || (bit != 0 && off != bit)) return false;
    uint8_t level = WrongValue(r, a) & off;
    if (bit != 0 && level != reads) return false;
    bit = off;
    reads = level;
  }
  for (size_t a = 0; a < r.first.size(); ++a) {
    if (r.counted[a] != 0 && (r.expected[a] & bit) != reads) ++could_show;
  }
  p.kind = PatternKind::kDataLine;
  p.line = std::countr_zero(bit);
  p.level = reads != 0 ? 1 : 0;
  p.every_byte = could_show == wrong.count;
  return true;
}

// The bits wrong one way only, or scattered.
PatternKind OneWayOrScattered(const FailureReadings& r) {
  bool cleared = false;
  bool set = false;
  for (size_t a = 0; a < r.first.size(); ++a) {
    if (r.counted[a] == 0) continue;
    uint8_t v = WrongValue(r, a);
    cleared = cleared || (~v & r.expected[a]) != 0;
    set = set || (v & ~r.expected[a]) != 0;
  }
  if (cleared && !set) return PatternKind::kNotErased;
  if (set && !cleared) return PatternKind::kUnderProgrammed;
  return PatternKind::kScattered;
}

bool AllErased(std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) {
    if (b != kErased) return false;
  }
  return true;
}

// With no chip driving the data lines the serial reader reads the data latch, which the
// reader's own strobes leave holding their last byte: every byte after the first reads it.
bool NoChipDrives(std::span<const uint8_t> bytes) {
  for (size_t a = 1; a < bytes.size(); ++a) {
    if (bytes[a] != kSerialStrobeByte) return false;
  }
  return true;
}

std::string AddressList(const std::vector<uint16_t>& first, uint32_t count) {
  std::string list;
  for (uint16_t a : first) list += (list.empty() ? "" : ", ") + HexAddress(a);
  if (count > first.size()) {
    list += Fill(TrEn(" and %s more"), {std::to_string(count - first.size())});
  }
  return list;
}

std::string Number(int64_t n) { return std::to_string(n); }

std::string DataLineLine(const FailurePattern& p, FailureContext context) {
  std::string bytes = Number(p.bytes), bit = Number(p.line);
  std::string pin = Number(kDataPins[p.line]);
  std::string line;
  if (context == FailureContext::kBlankCheck) {
    line = Fill(TrEn("0s at %s bytes, all in bit %s: data line D%s (chip pin %s)"),
                {bytes, bit, bit, pin});
  } else if (p.level == 0) {
    line = Fill(TrEn("0s where the image has 1s at %s bytes, all in bit %s: data line D%s (chip "
                     "pin %s)"),
                {bytes, bit, bit, pin});
  } else {
    line = Fill(TrEn("1s where the image has 0s at %s bytes, all in bit %s: data line D%s (chip "
                     "pin %s)"),
                {bytes, bit, bit, pin});
  }
  if (p.every_byte) line += Fill(TrEn(" stuck at %s"), {Number(p.level)});
  return line;
}

std::string AddressLineLine(const FailurePattern& p, const FailureReadings& r) {
  size_t size = r.first.size();
  uint32_t top = AddressBitsOf(size) - 1;
  std::string line = Fill(TrEn("address line A%s (chip pin %s) stuck or open"),
                          {Number(p.line), Number(kAddressPins[p.line])});
  const ChipTypeRow* half = TypeOfSize(size / 2);
  if (static_cast<uint32_t>(p.line) == top && half != nullptr) {
    line += Fill(TrEn(", or a %s in the socket"), {half->name});
  }
  return Fill(
      TrEnN("%s: every byte reads as the one %s away, and %s byte differs from the image",
            "%s: every byte reads as the one %s away, and %s bytes differ from the image", p.bytes),
      {line, HexAddress(static_cast<uint16_t>(1u << p.line)), Number(p.bytes)});
}

std::string SmallerChipLine(const FailurePattern& p, const FailureReadings& r) {
  size_t part = size_t{1} << p.line;
  const ChipTypeRow* smaller = TypeOfSize(part);
  return Fill(
      TrEn("the chip reads as %s copies of 0x0000-%s: a %s in the socket, smaller than "
           "the %s named, or address lines A%s-A%s not reaching it"),
      {Number(static_cast<int64_t>(r.first.size() / part)),
       HexAddress(static_cast<uint16_t>(part - 1)),
       smaller != nullptr ? std::string(smaller->name) : std::string("?"),
       std::string(r.named_type), Number(p.line), Number(AddressBitsOf(r.first.size()) - 1)});
}

std::string UnstableLine(const FailurePattern& p) {
  std::string where = AddressList(p.addresses, p.bytes);
  if (p.unstable_bit >= 0) {
    std::string bit = Number(p.unstable_bit);
    return Fill(TrEn("unstable: %s bytes read differently from one reading to the next, all in "
                     "bit %s (%s): a loose contact on data line D%s (chip pin %s), or weak cells"),
                {Number(p.bytes), bit, where, bit, Number(kDataPins[p.unstable_bit])});
  }
  return Fill(TrEnN("unstable: %s byte reads differently from one reading to the next (%s): a "
                    "weak or half-erased cell, or a loose contact",
                    "unstable: %s bytes read differently from one reading to the next (%s): a "
                    "weak or half-erased cell, or a loose contact",
                    p.bytes),
              {Number(p.bytes), where});
}

std::string FirstLine(const FailurePattern& p, const FailureReadings& r) {
  std::string count = Number(p.bytes);
  std::string where = AddressList(p.addresses, p.bytes);
  bool blank = r.context == FailureContext::kBlankCheck;
  switch (p.kind) {
    case PatternKind::kNothingTook:
      if (Programmed(r.context)) {
        return Fill(TrEn("nothing took: the chip reads 0xFF at all its %s bytes after "
                         "programming; no programming voltage reaches it, it is not seated, or "
                         "the socket is empty"),
                    {Number(static_cast<int64_t>(r.first.size()))});
      }
      return Fill(TrEn("the chip reads 0xFF at all its %s bytes: it is blank, not seated, or the "
                       "socket is empty"),
                  {Number(static_cast<int64_t>(r.first.size()))});
    case PatternKind::kNoChipDrives:
      return Fill(TrEn("no chip drives the data lines: every byte after 0x0000 reads %s, the "
                       "byte the serial reader leaves in the programmer's latch; an empty "
                       "socket, a chip not seated, or CE or OE (chip pins %s and %s) not reaching "
                       "it"),
                  {HexByte(kSerialStrobeByte), Number(kCePin), Number(kOePin)});
    case PatternKind::kSmallerChip:
      return SmallerChipLine(p, r);
    case PatternKind::kAddressLine:
      return AddressLineLine(p, r);
    case PatternKind::kUnstable:
      return UnstableLine(p);
    case PatternKind::kDataLine:
      return DataLineLine(p, r.context);
    case PatternKind::kUnderProgrammed:
      // A chip compared as it came, erased where it differs, was never programmed there.
      if (p.all_erased && r.context == FailureContext::kComparison) {
        return Fill(TrEnN("not programmed: %s byte reads 0xFF where the image has another value "
                          "(%s)",
                          "not programmed: %s bytes read 0xFF where the image has other values "
                          "(%s)",
                          p.bytes),
                    {count, where});
      }
      return Fill(TrEnN("under-programmed: %s byte holds 1s where the image has 0s (%s): the "
                        "programming voltage, the pulses, or a tired chip",
                        "under-programmed: %s bytes hold 1s where the image has 0s (%s): the "
                        "programming voltage, the pulses, or a tired chip",
                        p.bytes),
                  {count, where});
    case PatternKind::kNotErased:
      if (blank) {
        return Fill(
            TrEnN("0s at %s byte (%s): not erased; erase the chip under UV light",
                  "0s at %s bytes (%s): not erased; erase the chip under UV light", p.bytes),
            {count, where});
      }
      return Fill(TrEnN("not erased: %s byte holds 0s where the image has 1s (%s), which no pulse "
                        "can change; erase the chip under UV light",
                        "not erased: %s bytes hold 0s where the image has 1s (%s), which no pulse "
                        "can change; erase the chip under UV light",
                        p.bytes),
                  {count, where});
    case PatternKind::kScattered:
      return Fill(
          TrEnN("scattered cells: %s byte differs, both ways or in several bits (%s)",
                "scattered cells: %s bytes differ, both ways or in several bits (%s)", p.bytes),
          {count, where});
    case PatternKind::kNone:
      break;
  }
  return "";
}

// The bytes that read otherwise than they should; `changed` marks those whose readings
// differ from each other, or from the tool's own pass.
Collected WrongBytes(const FailureReadings& r, std::vector<bool>& changed) {
  size_t size = r.first.size();
  changed.assign(size, false);
  for (size_t a = 0; a < size; ++a) changed[a] = r.first[a] != r.second[a];
  for (auto [a, value] : r.seen) {
    if (a < size && value != r.first[a]) changed[a] = true;
  }
  Collected wrong;
  for (size_t a = 0; a < size; ++a) {
    if (r.counted[a] == 0 || (r.first[a] == r.expected[a] && r.second[a] == r.expected[a])) {
      continue;
    }
    wrong.Add(static_cast<uint32_t>(a));
    // Two readings of one chip that differ from each other are all chipget has.
    if (r.context == FailureContext::kReadings) changed[a] = true;
  }
  return wrong;
}

struct Changes {
  Collected bytes;
  int bit = -1;  // the one bit every change is in, else -1
};

// The bits a changed byte changed in, between the readings or since the tool's pass.
uint8_t ChangedBits(const FailureReadings& r, size_t a) {
  for (auto [at, value] : r.seen) {
    if (at == a && value != r.first[a]) return value ^ r.first[a];
  }
  return r.first[a] != r.second[a] ? r.first[a] ^ r.second[a] : r.first[a] ^ r.expected[a];
}

Changes ChangedBytes(const FailureReadings& r, const std::vector<bool>& changed) {
  Changes c;
  uint8_t bits = 0;
  bool one_bit = true;
  for (size_t a = 0; a < changed.size(); ++a) {
    if (!changed[a]) continue;
    c.bytes.Add(static_cast<uint32_t>(a));
    uint8_t off = ChangedBits(r, a);
    one_bit = one_bit && std::popcount(off) == 1 && (bits == 0 || bits == off);
    bits = off;
  }
  if (one_bit && bits != 0) c.bit = std::countr_zero(bits);
  return c;
}

bool AllWrongErased(const FailureReadings& r) {
  for (size_t a = 0; a < r.first.size(); ++a) {
    if (r.counted[a] != 0 && WrongValue(r, a) != r.expected[a] && WrongValue(r, a) != kErased) {
      return false;
    }
  }
  return true;
}

}  // namespace

FailurePattern FindFailurePattern(const FailureReadings& r) {
  FailurePattern p;
  std::vector<bool> changed;
  Collected wrong = WrongBytes(r, changed);
  Changes unstable = ChangedBytes(r, changed);
  if (wrong.count == 0 && unstable.bytes.count == 0) return p;
  p.bytes = wrong.count;
  p.addresses = wrong.first;
  bool wrong_against_image = AgainstAnImage(r.context) && wrong.count > 0;
  if (NoChipDrives(r.first) && NoChipDrives(r.second)) {
    // An empty socket's first byte reads what the latch held before: no change of a chip.
    p.kind = PatternKind::kNoChipDrives;
    return p;
  }
  if (wrong_against_image && AllErased(r.first) && AllErased(r.second)) {
    p.kind = PatternKind::kNothingTook;
  } else if (bool upper_block = false;
             wrong_against_image && (p.line = DeadAddressLine(r, upper_block)) >= 0) {
    p.kind = upper_block ? PatternKind::kSmallerChip : PatternKind::kAddressLine;
  } else if (unstable.bytes.count > 0) {
    p.kind = PatternKind::kUnstable;
    p.bytes = unstable.bytes.count;
    p.addresses = unstable.bytes.first;
    if (unstable.bit >= 0 && p.bytes >= kLooseLineMin) p.unstable_bit = unstable.bit;
    return p;
  } else if (!OneDataLine(r, wrong, p)) {
    p.kind = OneWayOrScattered(r);
    p.all_erased = AllWrongErased(r);
  }
  p.unstable = unstable.bytes.count;
  p.unstable_addresses = unstable.bytes.first;
  return p;
}

std::vector<std::string> PatternLines(const FailurePattern& p, const FailureReadings& r) {
  std::vector<std::string> lines;
  if (p.kind == PatternKind::kNone) return lines;
  lines.push_back(FirstLine(p, r));
  if (p.unstable > 0) {
    lines.push_back(Fill(TrEnN("besides, %s byte reads differently from one reading to the next "
                               "(%s)",
                               "besides, %s bytes read differently from one reading to the next "
                               "(%s)",
                               p.unstable),
                         {Number(p.unstable), AddressList(p.unstable_addresses, p.unstable)}));
  }
  return lines;
}

std::string_view PatternKindName(PatternKind kind) {
  constexpr std::string_view kNames[] = {
      "none",     "nothing-took", "no-chip",          "smaller-chip", "address-line",
      "unstable", "data-line",    "under-programmed", "not-erased",   "scattered"};
  return kNames[static_cast<int>(kind)];
}

ChipDiagnosis PatternRecord(const FailurePattern& p) {
  ChipDiagnosis d;
  d.kind = PatternKindName(p.kind);
  d.bytes = p.bytes;
  d.addresses = p.addresses;
  if (p.kind == PatternKind::kDataLine) {
    d.line = "D" + Number(p.line);
    d.pin = kDataPins[p.line];
    d.level = p.every_byte ? p.level : -1;
  } else if (p.kind == PatternKind::kUnstable && p.unstable_bit >= 0) {
    d.line = "D" + Number(p.unstable_bit);
    d.pin = kDataPins[p.unstable_bit];
  } else if (p.kind == PatternKind::kAddressLine || p.kind == PatternKind::kSmallerChip) {
    d.line = "A" + Number(p.line);
    d.pin = kAddressPins[p.line];
  }
  d.unstable = p.unstable;
  return d;
}
