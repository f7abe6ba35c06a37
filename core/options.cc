// The option parser and its table.
#include "core/options.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/long_options.h"
#include "image/image_formats.h"
#include "pc/end/language.h"
#include "pc/end/message.h"

namespace options {
namespace {

constexpr uint8_t kPut = 1 << static_cast<int>(ToolKind::kChipPut);
constexpr uint8_t kGet = 1 << static_cast<int>(ToolKind::kChipGet);
constexpr uint8_t kChk = 1 << static_cast<int>(ToolKind::kChipChk);
constexpr uint8_t kAll = kPut | kGet | kChk;

// Codes for the long options that have no short form.
enum : int {
  kBaseCode = 256,
  kVerifyOnlyCode,
  kCheckCode,
  kSkipMatchingCode,
  kListPortsCode,
  kRepeatCode,
  kLogCode,
  kProgressCode,
  kPinTestCode,
  kEventsCode,
  kSerialCode,
  kSerialFileCode,
  kSerialStartCode,
  kSerialStepCode,
  kSerialOverImageCode,
  kFixSumCode
};

// The ports --port takes, by number or by name (in either case).
struct PortName {
  uint8_t number;
  std::string_view digit;
  std::string_view name;
};
constexpr PortName kPortNames[] = {{1, "1", "LPT1"}, {2, "2", "LPT2"}};

// "1|2|LPT1|LPT2", as help shows --port's value and the completion offers it.
constexpr size_t PortChoicesLength() {
  size_t n = 0;
  for (const PortName& p : kPortNames) n += p.digit.size() + p.name.size() + 2;
  return n - 1;
}
constexpr auto kPortChoices = [] {
  std::array<char, PortChoicesLength() + 1> text{};
  size_t at = 0;
  auto put = [&](std::string_view word) {
    if (at > 0) text[at++] = '|';
    for (char c : word) text[at++] = c;
  };
  for (const PortName& p : kPortNames) put(p.digit);
  for (const PortName& p : kPortNames) put(p.name);
  return text;
}();

// "1, 2, LPT1 or LPT2", as a refusal offers them.
std::string PortChoiceList() {
  std::string list;
  std::string_view choices(kPortChoices.data());
  for (size_t at = 0; at < choices.size();) {
    size_t end = std::min(choices.find('|', at), choices.size());
    if (!list.empty()) list += end == choices.size() ? " or " : ", ";
    list += choices.substr(at, end - at);
    at = end + 1;
  }
  return list;
}

struct OptionRow {
  const char* name;
  int code;           // the short letter, or one of the codes above
  const char* value;  // the value's name in help, nullptr for a flag
  uint8_t tools;
  bool optional;  // the value may be left out (then it can only follow '=')
  const char* does;
};

constexpr OptionRow kOptions[] = {
    {"help", 'h', nullptr, kAll, false, MsgidEn("this help, and nothing else")},
    {"version", 'V', nullptr, kAll, false, MsgidEn("the version, and nothing else")},
    {"quiet", 'q', nullptr, kAll, false,
     MsgidEn("no running address display; every other text stays")},
    {"progress", kProgressCode, "auto|always|never", kAll, false,
     MsgidEn("the running display: on a terminal only, everywhere, or never")},
    {"port", 'p', kPortChoices.data(), kAll, false, MsgidEn("look for the programmer there only")},
    {"format", 'f', kFormatChoices.data(), kPut | kGet, false,
     MsgidEn("the image's format; auto goes by content and name")},
    {"base", kBaseCode, "ADDR", kPut, false,
     MsgidEn("chip address 0 is the load file's address ADDR")},
    {"verify-only", kVerifyOnlyCode, nullptr, kPut, false,
     MsgidEn("compare chip and image; the voltage stays off")},
    {"check", kCheckCode, nullptr, kPut, false,
     MsgidEn("read first; refuse an image that needs erasing")},
    {"skip-matching", kSkipMatchingCode, nullptr, kPut, false,
     MsgidEn("--check; no pulse for a byte the chip already holds")},
    {"list-ports", kListPortsCode, nullptr, kAll, false,
     MsgidEn("the ports, LPT1 and LPT2, and what to fix")},
    {"repeat", kRepeatCode, "N", kPut | kGet, true,
     MsgidEn("a batch of N chips, or until the end of input")},
    {"log", kLogCode, "FILE", kPut | kGet, false,
     MsgidEn("one JSON line per chip appended to FILE")},
    {"pin-test", kPinTestCode, "SECONDS", kChk, true,
     MsgidEn("the programmer's lines one by one, socket empty; a key or SECONDS a step")},
    {"serial", kSerialCode, "ADDR:SIZE:FORMAT", kPut, false,
     MsgidEn("each chip's serial at ADDR, SIZE bytes of le, be, bcd-le, bcd-be, dec or hex")},
    {"serial-file", kSerialFileCode, "FILE", kPut, false,
     MsgidEn("the next serial, one line; taken locked, used up only by a chip that verifies")},
    {"serial-start", kSerialStartCode, "N", kPut, false,
     MsgidEn("make --serial-file holding N where there is none")},
    {"serial-step", kSerialStepCode, "N", kPut, false,
     MsgidEn("each serial after the one before it by N (default 1)")},
    {"serial-over-image", kSerialOverImageCode, nullptr, kPut, false,
     MsgidEn("let the serial replace image bytes that are not 0xFF")},
    {"fix-sum", kFixSumCode, "ADDR[:TARGET]", kPut, false,
     MsgidEn("two bytes at ADDR make each chip's sum TARGET, or the first chip's")},
    {"events", kEventsCode, "FILE|-|fd:N", kAll, false,
     MsgidEn("one JSON object a line as the run goes, for a program")},
};

const OptionRow* RowFor(int code) {
  for (const OptionRow& row : kOptions) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

const OptionRow* LongRow(std::string_view name) {
  return base::FindLongOption(std::span<const OptionRow>(kOptions), name);
}

std::string Spelling(const OptionRow& row) {
  std::string s = "--";
  s += row.name;
  if (row.code < 256) s = std::string("-") + static_cast<char>(row.code) + "/" + s;
  return s;
}

// "lpt1" for "LPT1": the name in lower case is taken too, as DOS users type it.
bool IsLowerCaseOf(std::string_view text, std::string_view name) {
  if (text.size() != name.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char lower =
        name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (text[i] != lower) return false;
  }
  return true;
}

bool ParsePort(std::string_view text, uint8_t* port) {
  for (const PortName& p : kPortNames) {
    if (text == p.digit || text == p.name || IsLowerCaseOf(text, p.name)) {
      *port = p.number;
      return true;
    }
  }
  return false;
}

bool ParseFormat(std::string_view text, ImageFormat* format) {
  if (text == kAutoFormatName) {
    *format = ImageFormat::kAuto;
    return true;
  }
  const ImageFormatRow* row = FormatNamed(text);
  if (row != nullptr) *format = row->format;
  return row != nullptr;
}

// Decimal or 0x hexadecimal, up to 32 bits, nothing else in the text: digits only, so no
// white space, sign or second prefix slips through as strtoull would let it.
bool ParseAddress(const char* text, uint32_t* address) {
  if (text == nullptr) return false;
  std::string_view digits = text;
  bool hex = digits.starts_with("0x") || digits.starts_with("0X");
  if (hex) digits.remove_prefix(2);
  if (digits.empty()) return false;
  uint64_t value = 0;
  for (char c : digits) {
    int digit = c >= '0' && c <= '9'          ? c - '0'
                : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : -1;
    if (digit < 0) return false;
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    if (value > 0xFFFFFFFFull) return false;
  }
  *address = static_cast<uint32_t>(value);
  return true;
}

bool IsDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A count of chips: decimal digits only, from 1 up, within 32 bits.
bool ParseCount(const char* text, uint32_t* count) {
  if (text == nullptr || text[0] == '\0') return false;
  uint64_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(*c - '0');
    if (value > 0xFFFFFFFFull) return false;
  }
  if (value == 0) return false;
  *count = static_cast<uint32_t>(value);
  return true;
}

// Seconds with at most three decimals, as milliseconds within [min_ms, max_ms].
bool ParseSeconds(const char* text, uint32_t min_ms, uint32_t max_ms, uint32_t* ms) {
  if (text == nullptr) return false;
  std::string_view t = text;
  size_t dot = t.find('.');
  std::string_view whole = t.substr(0, dot);
  std::string_view part = dot == std::string_view::npos ? "" : t.substr(dot + 1);
  if (!IsDigits(whole) || whole.size() > 6 || part.size() > 3 ||
      (dot != std::string_view::npos && !IsDigits(part))) {
    return false;
  }
  uint64_t value = 0;
  for (char c : whole) value = value * 10 + static_cast<uint64_t>(c - '0');
  value *= 1000;
  uint64_t scale = 100;
  for (char c : part) {
    value += static_cast<uint64_t>(c - '0') * scale;
    scale /= 10;
  }
  if (value < min_ms || value > max_ms) return false;
  *ms = static_cast<uint32_t>(value);
  return true;
}

// --pin-test alone steps on a key; with SECONDS, on the clock.
bool TakePinTest(const char* value, ToolOptions& o) {
  o.pin_test = true;
  o.pin_test_step_ms = 0;
  return value == nullptr || ParseSeconds(value, ToolOptions::kMinPinStepMs,
                                          ToolOptions::kMaxPinStepMs, &o.pin_test_step_ms);
}

// --port's and --format's values, whose choices come from their tables; the refusal names
// them all.
std::string TakePort(const OptionRow& row, const char* value, ToolOptions& o) {
  if (ParsePort(value, &o.port)) return {};
  return Fill(TrEn("%s: '%s' is not a port; use %s"),
              {Spelling(row), value ? value : "", PortChoiceList()});
}

std::string TakeFormat(const OptionRow& row, const char* value, ToolOptions& o) {
  if (ParseFormat(value, &o.format)) return {};
  return Fill(TrEn("%s: '%s' is not a format; use %s"),
              {Spelling(row), value ? value : "", FormatChoiceList()});
}

// `refusal`: a msgid with the option's spelling and the value as its values.
std::string Refusal(const OptionRow& row, const char* value, const char* refusal) {
  return Fill(Tr(refusal), {Spelling(row), value ? value : ""});
}

// An option's file name, which must not be empty.
std::string TakeFileName(const OptionRow& row, const char* value, std::string& name) {
  if (value == nullptr || value[0] == '\0') {
    return Fill(TrEn("%s: needs a file name"), {Spelling(row)});
  }
  name = value;
  return {};
}

// A serial number or a step: decimal digits only, within 64 bits.
bool ParseSerial(const char* text, uint64_t* value) {
  if (text == nullptr || text[0] == '\0') return false;
  uint64_t v = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    auto digit = static_cast<uint64_t>(*c - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

// ADDR:SIZE:FORMAT, SIZE from 1 to the format's most.
bool ParseSerialArea(const char* text, SerialArea* area) {
  if (text == nullptr) return false;
  std::string_view t = text;
  size_t first = t.find(':');
  size_t second = first == std::string_view::npos ? first : t.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  std::string address(t.substr(0, first)), size(t.substr(first + 1, second - first - 1));
  std::optional<SerialFormat> format = SerialFormatNamed(t.substr(second + 1));
  if (!format || !ParseAddress(address.c_str(), &area->address) ||
      !ParseAddress(size.c_str(), &area->size)) {
    return false;
  }
  area->format = *format;
  return area->size >= 1 && area->size <= MaxSerialSize(*format);
}

// ADDR[:TARGET], TARGET a 16-bit sum.
bool TakeFixSum(const char* text, ToolOptions& o) {
  if (text == nullptr) return false;
  std::string_view t = text;
  size_t colon = t.find(':');
  std::string address(t.substr(0, colon));
  if (!ParseAddress(address.c_str(), &o.fix_sum_address)) return false;
  o.fix_sum = true;
  o.fix_sum_target_given = colon != std::string_view::npos;
  if (!o.fix_sum_target_given) return true;
  std::string target(t.substr(colon + 1));
  uint32_t value = 0;
  if (!ParseAddress(target.c_str(), &value) || value > 0xFFFF) return false;
  o.fix_sum_target = static_cast<uint16_t>(value);
  return true;
}

// The serial number's options; the refusal's text when one does not fit.
std::string TakeSerialOption(const OptionRow& row, const char* value, ToolOptions& o) {
  auto bad = [&](const char* refusal) { return Refusal(row, value, refusal); };
  switch (row.code) {
    case kSerialCode:
      if (!ParseSerialArea(value, &o.serial_area)) {
        return bad(
            MsgidEn("%s: '%s' is not ADDR:SIZE:FORMAT; FORMAT is le or be (1 to 8 bytes), "
                    "bcd-le or bcd-be (1 to 10), dec (1 to 20) or hex (1 to 16)"));
      }
      o.serial = true;
      break;
    case kSerialFileCode:
      return TakeFileName(row, value, o.serial_file);
    case kSerialStartCode:
      if (!ParseSerial(value, &o.serial_start)) {
        return bad(MsgidEn("%s: '%s' is not a serial number; use decimal digits"));
      }
      o.serial_start_given = true;
      break;
    case kSerialStepCode:
      if (!ParseSerial(value, &o.serial_step) || o.serial_step == 0) {
        return bad(MsgidEn("%s: '%s' is not a step; use a whole number from 1 up"));
      }
      break;
    case kSerialOverImageCode:
      o.serial_over_image = true;
      break;
    case kFixSumCode:
      if (!TakeFixSum(value, o)) {
        return bad(
            MsgidEn("%s: '%s' is not ADDR[:TARGET]; both decimal or 0x hex, TARGET a "
                    "16-bit sum"));
      }
      break;
    default:
      break;
  }
  return {};
}

// The value check of one option; the refusal's text when it does not fit.
std::string Take(const OptionRow& row, const char* value, ToolOptions& o) {
  auto bad = [&](const char* refusal) { return Refusal(row, value, refusal); };
  switch (row.code) {
    case 'q':
      o.progress = ProgressMode::kNever;
      o.progress_given = true;
      break;
    case kProgressCode:
      if (!ParseProgressMode(value, &o.progress))
        return bad(MsgidEn("%s: '%s' is not a progress mode; use auto, always or never"));
      o.progress_given = true;
      break;
    case 'p':
      return TakePort(row, value, o);
    case 'f':
      return TakeFormat(row, value, o);
    case kBaseCode:
      if (!ParseAddress(value, &o.base)) {
        return bad(
            MsgidEn("%s: '%s' is not an address; use a decimal number or 0x and hex digits, below "
                    "2^32"));
      }
      o.base_given = true;
      break;
    case kVerifyOnlyCode:
      o.verify_only = true;
      break;
    case kCheckCode:
      o.check = true;
      break;
    case kSkipMatchingCode:
      o.skip_matching = true;
      o.check = true;
      break;
    case kListPortsCode:
      o.list_ports = true;
      break;
    case kRepeatCode:
      o.batch = true;
      o.batch_size = 0;
      if (value != nullptr && !ParseCount(value, &o.batch_size)) {
        return bad(MsgidEn(
            "%s: '%s' is not a count of chips; use a whole number from 1 up, or --repeat alone"));
      }
      break;
    case kPinTestCode:
      if (!TakePinTest(value, o)) {
        return bad(
            MsgidEn("%s: '%s' is not a number of seconds from 0.1 to 600; or --pin-test "
                    "alone, to step on a key"));
      }
      break;
    case kLogCode:
      return TakeFileName(row, value, o.log_file);
    case kEventsCode:
      if (value == nullptr || value[0] == '\0') {
        return Fill(TrEn("%s: needs a file name, - or fd:N"), {Spelling(row)});
      }
      o.events = value;
      break;
    default:
      return TakeSerialOption(row, value, o);
  }
  return {};
}

struct GetoptTables {
  std::string shorts = "+:";  // stop at the first positional argument; report, do not print
  std::vector<struct option> longs;
};

GetoptTables MakeGetoptTables() {
  GetoptTables t;
  for (const OptionRow& row : kOptions) {
    int has_arg = row.value == nullptr ? no_argument
                  : row.optional       ? optional_argument
                                       : required_argument;
    t.longs.push_back({row.name, has_arg, nullptr, row.code});
    if (row.code < 256) {
      t.shorts += static_cast<char>(row.code);
      if (row.value) t.shorts += ':';
    }
  }
  t.longs.push_back({nullptr, 0, nullptr, 0});
  return t;
}

// A long option getopt_long refused: ambiguous, given a value it does not take, or unknown.
std::string LongOptionRefusal(std::string_view w, const OptionRow* row) {
  std::string_view name = base::LongOptionName(w);
  std::string ambiguity = base::AmbiguityOf(std::span<const OptionRow>(kOptions), name);
  if (!ambiguity.empty()) return ambiguity;
  if (row != nullptr && row->value == nullptr && w.find('=') != std::string_view::npos) {
    return Fill(TrEn("%s: takes no value"), {Spelling(*row)});
  }
  return Fill(TrEn("--%s: not an option"), {name});
}

// getopt_long's '?' or ':' for `word` as the refusal says it.
std::string GetoptRefusal(int code, int index, const char* word) {
  const OptionRow* row = index >= 0 ? &kOptions[index] : RowFor(optopt);
  if (code == ':' && row != nullptr) {
    return Fill(TrEn("%s: needs a value (%s)"), {Spelling(*row), row->value});
  }
  std::string_view w = word;
  if (w.size() > 2 && w[0] == '-' && w[1] == '-') return LongOptionRefusal(w, row);
  if (optopt != 0 && RowFor(optopt) == nullptr) {
    std::string letter(1, static_cast<char>(optopt));
    if (w.size() > 2) return Fill(TrEn("%s: '%s' is not an option letter"), {w, letter});
    return Fill(TrEn("-%s: not an option"), {letter});
  }
  return Fill(TrEn("%s: not an option"), {word});
}

// The serial number's options that each fit but not together. A serial is taken before
// its chip is programmed and used up only by a chip that verifies; what is taken and not
// burned is a gap, which only a log can name.
std::string SerialConflict(const ToolOptions& o) {
  bool serial_detail =
      !o.serial_file.empty() || o.serial_start_given || o.serial_step != 1 || o.serial_over_image;
  if (!o.serial && serial_detail) {
    return TrEn(
        "--serial-file, --serial-start, --serial-step and --serial-over-image go with "
        "--serial=ADDR:SIZE:FORMAT");
  }
  if (o.serial && o.serial_file.empty()) {
    return TrEn("--serial: needs --serial-file=FILE, the file that holds the next serial");
  }
  if (o.serial && o.log_file.empty()) {
    return TrEn(
        "--serial: needs --log=FILE, where each serial taken is recorded, so a serial "
        "taken and not burned is never lost track of");
  }
  if ((o.serial || o.fix_sum) && o.verify_only) {
    return TrEn(
        "--serial and --fix-sum change what is programmed; they do not go with "
        "--verify-only");
  }
  return {};
}

// Options that each fit but not together.
std::string Conflict(const ToolOptions& o) {
  if (o.verify_only && o.check) {
    return TrEn("--verify-only: does not go with --check or --skip-matching");
  }
  if (o.base_given && o.format == ImageFormat::kRaw) {
    return TrEn("--base: a raw image has no addresses; use it with a load file");
  }
  return SerialConflict(o);
}

// argv[0] and the words after the options; the first that reads as an option is noted,
// unless `--` ended the options.
void TakePositional(int argc, char** argv, Parsed& parsed) {
  parsed.words.push_back(argv[0]);
  bool ended = optind > 1 && optind <= argc && std::strcmp(argv[optind - 1], "--") == 0;
  for (int i = optind; i < argc; ++i) {
    parsed.words.push_back(argv[i]);
    std::string_view word = argv[i];
    if (!ended && parsed.late_option.empty() && word.size() > 1 && word[0] == '-') {
      parsed.late_option = word;
    }
  }
  parsed.words.push_back(nullptr);
}

// Help or version in one long option; `takes_next` when its value is the next word.
Early EarlyOfLong(std::string_view word, bool& takes_next) {
  const OptionRow* row = LongRow(base::LongOptionName(word));
  if (row == nullptr) return Early::kNone;
  if (row->code == 'h') return Early::kHelp;
  if (row->code == 'V') return Early::kVersion;
  takes_next = row->value != nullptr && !row->optional && word.find('=') == std::string_view::npos;
  return Early::kNone;
}

// Help or version among bundled short options, up to the first that takes a value (the
// rest of the word, or the next word when it ends there).
Early EarlyOfShorts(std::string_view word, bool& takes_next) {
  for (size_t k = 1; k < word.size(); ++k) {
    const OptionRow* row = RowFor(static_cast<unsigned char>(word[k]));
    if (row == nullptr) return Early::kNone;
    if (row->code == 'h') return Early::kHelp;
    if (row->code == 'V') return Early::kVersion;
    if (row->value != nullptr) {
      takes_next = k + 1 == word.size();
      return Early::kNone;
    }
  }
  return Early::kNone;
}

}  // namespace

std::string SameImageAndPort(const ToolOptions& o) {
  std::string text;
  if (o.port != 0) text += " --port=" + std::to_string(o.port);
  if (o.format != ImageFormat::kAuto) text += " --format=" + std::string(FormatRow(o.format)->name);
  if (o.base_given) text += " --base=" + Hex(o.base, 1);
  return text;
}

Early FindHelpOrVersion(int argc, char** argv) {
  // Read as the parser reads: a long option by its name or a prefix only it has, short
  // options bundled, and an option's value never taken for an option of its own.
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    std::string_view word = argv[i];
    if (word == "--") break;
    if (word.size() < 2 || word[0] != '-') continue;
    bool takes_next = false;
    Early early = word[1] == '-' ? EarlyOfLong(word, takes_next) : EarlyOfShorts(word, takes_next);
    if (early != Early::kNone) return early;
    if (takes_next) ++i;
  }
  return Early::kNone;
}

Parsed Parse(ToolKind tool, int argc, char** argv) {
  Parsed parsed;
  const uint8_t mask = 1 << static_cast<int>(tool);
  const std::string tool_name(ToolName(tool));
  GetoptTables tables = MakeGetoptTables();
  opterr = 0;
  optind = 0;  // glibc: start over, as for a new process
  while (parsed.refusal.empty()) {
    int index = -1;
    // The word read next: a letter refused inside a bundle ("-xq") leaves optind on it,
    // so the word before optind would be the one before.
    int word = optind > 0 ? optind : 1;
    int code = getopt_long(argc, argv, tables.shorts.c_str(), tables.longs.data(), &index);
    if (code == -1) break;
    if (code == '?' || code == ':') {
      parsed.refusal = GetoptRefusal(code, index, argv[word]);
      break;
    }
    const OptionRow& row = *RowFor(code);
    if ((row.tools & mask) == 0) {
      parsed.refusal = Fill(TrEn("%s: not an option of %s"), {Spelling(row), tool_name});
      break;
    }
    parsed.refusal = Take(row, optarg, parsed.options);
    // A count may only follow '=': one in the next word is an argument, said so if the
    // arguments are then refused.
    if (row.code == kRepeatCode && optarg == nullptr && optind < argc && IsDigits(argv[optind])) {
      parsed.count_apart = argv[optind];
    }
  }
  if (parsed.refusal.empty()) parsed.refusal = Conflict(parsed.options);
  if (!parsed.refusal.empty()) parsed.refusal += SeeHelp(tool);
  TakePositional(argc, argv, parsed);
  return parsed;
}

std::string HelpLines(ToolKind tool) {
  const uint8_t mask = 1 << static_cast<int>(tool);
  std::string out;
  for (const OptionRow& row : kOptions) {
    if ((row.tools & mask) == 0) continue;
    std::string left = "  ";
    left += row.code < 256 ? std::string("-") + static_cast<char>(row.code) + ", " : "    ";
    left += "--";
    left += row.name;
    if (row.value)
      left += row.optional ? "[=" + std::string(row.value) + "]" : "=" + std::string(row.value);
    if (left.size() < 30) {
      left.resize(30, ' ');
    } else {
      left += "\n" + std::string(30, ' ');
    }
    out += left + Tr(row.does) + "\n";
  }
  return out;
}

std::vector<OptionEntry> OptionsOf(ToolKind tool) {
  const uint8_t mask = 1 << static_cast<int>(tool);
  std::vector<OptionEntry> out;
  for (const OptionRow& row : kOptions) {
    if ((row.tools & mask) == 0) continue;
    out.push_back({row.name, row.code < 256 ? static_cast<char>(row.code) : '\0',
                   row.value ? row.value : "", row.optional, row.does});
  }
  return out;
}

std::string SeeHelp(ToolKind tool) { return Fill(TrEn("; see %s --help"), {ToolName(tool)}); }

}  // namespace options
