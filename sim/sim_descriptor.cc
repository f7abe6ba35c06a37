// Descriptor parsing. Everything is checked before any chip file is touched, so a typo
// never creates or changes a file.
#include "sim/sim_descriptor.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "pc/end/language.h"
#include "pc/end/printable.h"

namespace {

// Turns descriptor text into a SimDescriptor and works out the file name and options of each chip
// in a series. ParseSimDescriptor cuts the text at its first two colons, looks up the chip type,
// then tries each option on a throwaway SimOptions and keeps its text and chip number.
// OptionsOfChip later runs the kept texts through the same ParseOption, so what was accepted once
// is accepted again. Split keeps empty parts: `a,,b` gives three, and an empty text gives one,
// which ParseOption then refuses as an unknown option.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

// The whole text must be a number that fits 32 bits: from_chars takes no sign or leading space,
// and stopping before the end counts as failure. `0x10` gives 16 and `010` gives 10, while `12z`
// fails. A bare `0x` is too short for the prefix test, so it is read as decimal, stops at the `x`
// and fails.
bool ParseNumber(std::string_view text, uint32_t& value) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// Items are joined by `+`, so `0x10+32` adds 16 and 32; an address given twice is held once by the
// set. On failure `out` keeps the items before the bad one.
bool ParseAddresses(std::string_view name, std::string_view text, uint32_t size,
                    std::set<uint16_t>& out, std::string& error) {
  for (std::string_view item : Split(text, '+')) {
    uint32_t a = 0;
    if (!ParseNumber(item, a)) {
      error = Fill(TrEn("option %s: '%s' is not an address (decimal or 0x hex)"),
                   {Printable(name), Printable(item)});
      return false;
    }
    if (a >= size) {
      error = Fill(TrEn("option %s: address %s is beyond the chip (%s bytes)"),
                   {Printable(name), Printable(item), std::to_string(size)});
      return false;
    }
    // The cast keeps the full address only while a chip has at most 65536 bytes; `a` is already
    // below `size` here.
    out.insert(static_cast<uint16_t>(a));
  }
  return true;
}

// N:LEVEL, with N below `lines`.
bool ParseStuckLine(std::string_view name, std::string_view text, uint32_t lines,
                    std::optional<StuckLine>& out, std::string& error) {
  size_t colon = text.find(':');
  uint32_t line = 0;
  uint32_t level = 0;
  if (colon == std::string_view::npos || !ParseNumber(text.substr(0, colon), line) ||
      line >= lines || !ParseNumber(text.substr(colon + 1), level) || level > 1) {
    error = Fill(TrEn("option %s: '%s' is not N:LEVEL, a line from 0 to %s and a level 0 or 1"),
                 {Printable(name), Printable(text), std::to_string(lines - 1)});
    return false;
  }
  out = StuckLine{static_cast<uint8_t>(line), static_cast<uint8_t>(level)};
  return true;
}

// The address lines a chip of `size` bytes has.
uint32_t AddressLines(uint32_t size) {
  uint32_t lines = 0;
  while ((1u << lines) < size) ++lines;
  return lines;
}

bool ParseSocketChip(std::string_view type, ChipTypeRow& chip, std::string& error) {
  const ChipTypeRow* row = FindChipType(type);
  if (row == nullptr) {
    error = Fill(TrEn("unknown chip type '%s' (%s)"), {Printable(type), ChipTypeList()});
    return false;
  }
  chip = *row;
  return true;
}

// The options that stand alone, and those that name addresses.
struct FlagOption {
  std::string_view name;
  // The pointer to member lets one loop in ParseOption set whichever flag the name matches. A new
  // flag needs a row in the table and a mention in the unknown-option message.
  bool SimOptions::*member;
};
constexpr FlagOption kFlagOptions[] = {{"nochip", &SimOptions::nochip},
                                       {"novpp", &SimOptions::novpp}};
struct AddressOption {
  std::string_view name;
  std::set<uint16_t> SimOptions::*member;
};
const AddressOption kAddressOptions[] = {{"stuck", &SimOptions::stuck},
                                         {"weak", &SimOptions::weak},
                                         {"unplug", &SimOptions::unplug},
                                         {"flaky", &SimOptions::flaky}};

// NAME=VALUE of an option that takes a value; false with `known` false for a name that
// takes none.
bool ParseValueOption(std::string_view name, std::string_view value, uint32_t size,
                      SimOptions& options, std::string& error, bool& known) {
  // Set before the name is looked at, so a false return from a recognised name means its value was
  // bad and `error` already says why. Only the fall-through at the end clears it, leaving the
  // message to ParseOption.
  known = true;
  if (name == "dline") {
    return ParseStuckLine(name, value, SimOptions::kDataLines, options.dline, error);
  }
  if (name == "aline") return ParseStuckLine(name, value, AddressLines(size), options.aline, error);
  if (name == "pulses") {
    uint32_t n = 0;
    // The message spells out 1 and 30, so it must change together with kMinPulses and kMaxPulses.
    if (!ParseNumber(value, n) || n < SimOptions::kMinPulses || n > SimOptions::kMaxPulses) {
      error = Fill(TrEn("option pulses: '%s' is not a number from 1 to 30"), {Printable(value)});
      return false;
    }
    options.pulses = static_cast<int>(n);
    return true;
  }
  for (const AddressOption& o : kAddressOptions) {
    if (name == o.name) return ParseAddresses(name, value, size, options.*o.member, error);
  }
  known = false;
  return false;
}

// One NAME or NAME=VALUE of the options, its `@K` taken off.
bool ParseOption(std::string_view option, uint32_t size, SimOptions& options, std::string& error) {
  // Having an `=` decides which table is searched, so `nochip=1` and a bare `pulses` both end as
  // unknown options.
  size_t eq = option.find('=');
  std::string_view name = option.substr(0, eq);
  bool known = false;
  if (eq == std::string_view::npos) {
    for (const FlagOption& o : kFlagOptions) {
      if (name == o.name) {
        options.*o.member = true;
        return true;
      }
    }
  } else if (bool parsed =
                 ParseValueOption(name, option.substr(eq + 1), size, options, error, known);
             parsed || known) {
    return parsed;
  }
  error = Fill(TrEn("unknown option '%s' (pulses=N, stuck=A, weak=A, unplug=A, nochip, "
                    "dline=N:LEVEL, aline=N:LEVEL, novpp, flaky=A)"),
               {Printable(option)});
  return false;
}

// "stuck=0x10@3": the option's text and the chip it names (0 for every chip).
bool SplitChipOfOption(std::string_view option, SimOptionItem& item, std::string& error) {
  size_t at = option.rfind('@');
  item.text = std::string(option.substr(0, at));
  item.chip = 0;
  if (at == std::string_view::npos) return true;
  std::string_view chip = option.substr(at + 1);
  uint32_t k = 0;
  // The digits-only test refuses `@0x3`, which ParseNumber alone would take as 3. `@0` is refused
  // because 0 stands for every chip in SimOptionItem.
  if (chip.empty() || chip.find_first_not_of("0123456789") != std::string_view::npos ||
      !ParseNumber(chip, k) || k == 0) {
    error = Fill(TrEn("option %s: '%s' after @ is not a chip number (1, 2, ...)"),
                 {Printable(item.text), Printable(chip)});
    return false;
  }
  item.chip = k;
  return true;
}

}  // namespace

std::string ChipFileOf(const SimDescriptor& descriptor, uint32_t chip) {
  std::string name = descriptor.file_pattern;
  std::string number = std::to_string(chip);
  // The search resumes after the inserted digits. Chip 12 turns `c%N.bin` into `c12.bin`; a
  // pattern without the mark gives the same file for each chip.
  for (size_t at = name.find(kChipNumberMark); at != std::string::npos;
       at = name.find(kChipNumberMark, at + number.size())) {
    name.replace(at, kChipNumberMark.size(), number);
  }
  return name;
}

SimOptions OptionsOfChip(const SimDescriptor& descriptor, uint32_t chip) {
  SimOptions options;
  std::string unused;
  // Every chip's options first, so a chip's own pulses= wins over theirs.
  for (bool own : {false, true}) {
    for (const SimOptionItem& item : descriptor.items) {
      // With `pulses=3,pulses=5@2`, chip 1 gets 3 and chip 2 gets 5. Address options add up
      // instead: `stuck=1,stuck=2@2` leaves chip 2 with both addresses.
      if (item.chip == (own ? chip : 0))
        ParseOption(item.text, descriptor.chip.size, options, unused);
    }
  }
  return options;
}

bool ParseSimDescriptor(std::string_view text, SimDescriptor& out, std::string& error) {
  out = SimDescriptor();
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    error = TrEn("expected sim:TYPE:FILE[:OPTIONS]");
    return false;
  }
  if (!ParseSocketChip(text.substr(0, colon), out.chip, error)) return false;
  std::string_view rest = text.substr(colon + 1);
  // Only the first colon after the file name separates, so the options keep theirs, as in
  // `dline=3:1`; a file name cannot hold one.
  colon = rest.find(':');
  std::string_view file = rest.substr(0, colon);
  if (file.empty()) {
    error = TrEn("no chip file given");
    return false;
  }
  out.file_pattern = std::string(file);
  out.file = ChipFileOf(out, 1);
  if (colon == std::string_view::npos) return true;
  uint32_t size = out.chip.size;
  // Each option once for every chip and once for each chip it names.
  std::set<std::pair<std::string, uint32_t>> seen;
  for (std::string_view option : Split(rest.substr(colon + 1), ',')) {
    SimOptionItem item;
    if (!SplitChipOfOption(option, item, error)) return false;
    std::string name = item.text.substr(0, item.text.find('='));
    // The key is the name with its chip, so `stuck=1,stuck=2` is refused while `stuck=1,stuck=2@3`
    // passes. Several addresses for one chip go into one option, joined by `+`.
    if (!seen.insert({name, item.chip}).second) {
      error = Fill(TrEn("option %s given twice"), {Printable(name)});
      return false;
    }
    SimOptions scratch;
    if (!ParseOption(item.text, size, scratch, error)) return false;
    out.items.push_back(std::move(item));
  }
  // This must follow the loop, since OptionsOfChip reads the finished `items` and the chip's size.
  out.options = OptionsOfChip(out, 1);
  return true;
}
