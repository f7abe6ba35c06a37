// Descriptor parsing. Everything is checked before any chip file is touched, so a typo
// never creates or changes a file.
#include "sim/sim_descriptor.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "pc/end/language.h"
#include "pc/end/printable.h"

namespace {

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

bool ParseAddresses(std::string_view name, std::string_view text, uint32_t size,
                    std::set<uint16_t>& out, std::string& error) {
  for (std::string_view item : Split(text, '+')) {
    uint32_t a = 0;
    if (!ParseNumber(item, a)) {
      error = Fill(Tr("option %s: '%s' is not an address (decimal or 0x hex)"),
                   {Printable(name), Printable(item)});
      return false;
    }
    if (a >= size) {
      error = Fill(Tr("option %s: address %s is beyond the chip (%s bytes)"),
                   {Printable(name), Printable(item), std::to_string(size)});
      return false;
    }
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
    error = Fill(Tr("option %s: '%s' is not N:LEVEL, a line from 0 to %s and a level 0 or 1"),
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
    error = Fill(Tr("unknown chip type '%s' (%s)"), {Printable(type), ChipTypeList()});
    return false;
  }
  chip = *row;
  return true;
}

// The options that stand alone, and those that name addresses.
struct FlagOption {
  std::string_view name;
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
  known = true;
  if (name == "dline") {
    return ParseStuckLine(name, value, SimOptions::kDataLines, options.dline, error);
  }
  if (name == "aline") return ParseStuckLine(name, value, AddressLines(size), options.aline, error);
  if (name == "pulses") {
    uint32_t n = 0;
    if (!ParseNumber(value, n) || n < SimOptions::kMinPulses || n > SimOptions::kMaxPulses) {
      error = Fill(Tr("option pulses: '%s' is not a number from 1 to 30"), {Printable(value)});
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

// One NAME or NAME=VALUE of the options; each may be given once.
bool ParseOption(std::string_view option, uint32_t size, std::set<std::string_view>& seen,
                 SimOptions& options, std::string& error) {
  size_t eq = option.find('=');
  std::string_view name = option.substr(0, eq);
  if (!seen.insert(name).second) {
    error = Fill(Tr("option %s given twice"), {Printable(name)});
    return false;
  }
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
  error = Fill(Tr("unknown option '%s' (pulses=N, stuck=A, weak=A, unplug=A, nochip, "
                  "dline=N:LEVEL, aline=N:LEVEL, novpp, flaky=A)"),
               {Printable(option)});
  return false;
}

}  // namespace

bool ParseSimDescriptor(std::string_view text, SimDescriptor& out, std::string& error) {
  out = SimDescriptor();
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    error = Tr("expected sim:TYPE:FILE[:OPTIONS]");
    return false;
  }
  if (!ParseSocketChip(text.substr(0, colon), out.chip, error)) return false;
  std::string_view rest = text.substr(colon + 1);
  colon = rest.find(':');
  std::string_view file = rest.substr(0, colon);
  if (file.empty()) {
    error = Tr("no chip file given");
    return false;
  }
  out.file = std::string(file);
  if (colon == std::string_view::npos) return true;
  uint32_t size = out.chip.size;
  std::set<std::string_view> seen;
  for (std::string_view option : Split(rest.substr(colon + 1), ',')) {
    if (!ParseOption(option, size, seen, out.options, error)) return false;
  }
  return true;
}
