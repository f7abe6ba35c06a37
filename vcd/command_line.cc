// lptburn-vcd's options and file names.
#include "vcd/command_line.h"

#include <getopt.h>

#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "base/exit_codes.h"
#include "base/long_options.h"
#include "base/write_all.h"
#include "lptburn/version.h"

namespace {

// Turns argv into a CommandLine in two passes. AnswerHelpOrVersion scans the words by itself and
// must run first, since the parse gives 'h' and 'V' no effect. ParseCommandLine then loops over
// getopt_long, hands each code to TakeOption and the remaining words to TakeNames. Refusals travel
// back as text, an empty string meaning accepted, and the first one ends the parse with cl partly
// filled. The helpers read getopt's globals optind, optarg and optopt, so they hold only right
// after the getopt_long call they belong to.
constexpr char kHelp[] =
    "Usage: lptburn-vcd [--run=N] [--timescale=UNIT] [--vectors] TRACE [OUT.vcd]\n"
    "       lptburn-vcd --list TRACE\n"
    "Writes one run of an LPTBURN_TRACE file as a value change dump: the\n"
    "programmer's lines, counter, data latch, status bits, the timer reload and the\n"
    "end-of-interrupt ticks (to standard output without OUT.vcd, or for -). Each\n"
    "tool run that wrote to the trace is a run of its own, from its '# run' line;\n"
    "the last one is written unless --run names another. Every signal is on 1-bit\n"
    "wires (COUNTER[11] to COUNTER[0] and so on), which GTKWave and PulseView\n"
    "(sigrok) both load. TRACE - is standard input. The trace is read whole first:\n"
    "OUT.vcd is replaced only by a whole dump, and a file there that is no dump is\n"
    "refused.\n"
    "\n"
    "  --list            the runs in TRACE, a line each, on standard output\n"
    "  --run=N           run N, counted from 1 (see --list); the last by default\n"
    "  --timescale=UNIT  the dump's time unit: 1, 10 or 100 and ns, us, ms or s\n"
    "                    (1us, 10ns); by default the coarsest up to 1us that keeps\n"
    "                    a signal's changes apart: 1us on the virtual clock\n"
    "  --vectors         the counter, data latch and reload as one vector each, for\n"
    "                    GTKWave (sigrok's VCD reader takes no vectors)\n"
    "  -h, --help        this help, and nothing else\n"
    "  -V, --version     the version, and nothing else\n"
    "Options go before the arguments; -- ends them.\n"
    "\n"
    "See lptburn-vcd(1) and lptburn(7).\n";

// Codes start above any character value, so none can collide with 'h', 'V' or getopt's '?'.
enum Code { kVectorsCode = 256, kRunCode, kListCode, kTimescaleCode };
struct LongOption {
  const char* name;
  int has_arg;
  int code;
};
// The early scan, getopt_long and the refusal texts all read this table. A new row also needs its
// case in TakeOption, and one that takes a value needs its placeholder in OptionRefusal, which
// shows UNIT for everything but --run.
constexpr LongOption kLongOptions[] = {{"help", no_argument, 'h'},
                                       {"version", no_argument, 'V'},
                                       {"list", no_argument, kListCode},
                                       {"run", required_argument, kRunCode},
                                       {"timescale", required_argument, kTimescaleCode},
                                       {"vectors", no_argument, kVectorsCode}};

// The option `name` (after "--", before any '=') stands for, or null.
const LongOption* FindLong(std::string_view name) {
  return base::FindLongOption(std::span<const LongOption>(kLongOptions), name);
}

// 'h' or 'V' when `word` asks for help or version, else 0.
int EarlyOf(std::string_view word) {
  // A lone "-" is too short to be an option: it names standard input or output.
  if (word.size() < 2 || word[0] != '-') return 0;
  if (word[1] == '-') {
    const LongOption* o = FindLong(base::LongOptionName(word));
    return o != nullptr && (o->code == 'h' || o->code == 'V') ? o->code : 0;
  }
  // Only a bundle's first letter counts: -hV asks for help, while -xh is left for getopt_long to
  // refuse at x.
  char first = word[1];
  return first == 'h' || first == 'V' ? first : 0;
}

// The refusal of getopt_long's '?' for `word`, the word it stopped in.
std::string OptionRefusal(std::string_view word) {
  if (word.size() > 2 && word[0] == '-' && word[1] == '-') {
    std::string name(base::LongOptionName(word));
    // Asked before the lookup, because a prefix such as --ve fits both version and vectors.
    std::string ambiguity = base::AmbiguityOf(std::span<const LongOption>(kLongOptions), name);
    if (!ambiguity.empty()) return ambiguity;
    const LongOption* o = FindLong(name);
    // getopt_long gives '?' for a missing value too, as when --run is the last word.
    if (o != nullptr && o->has_arg == required_argument) {
      return std::string("--") + o->name + ": needs a value (--" + o->name +
             (o->code == kRunCode ? "=N)" : "=UNIT)");
    }
    // A known option that takes no value is refused only for having one, as in --list=3.
    if (o != nullptr) return std::string("--") + o->name + ": takes no value";
    return "--" + name + ": not an option";
  }
  std::string letter(1, static_cast<char>(optopt));
  if (word.size() > 2) return std::string(word) + ": '" + letter + "' is not an option letter";
  return "-" + letter + ": not an option";
}

// A run number: digits alone, from 1.
bool ReadRunNumber(const char* text, uint64_t& run) {
  // The bound is tested before each multiplication: the largest run let through,
  // 1844674407370955160, becomes at most 18446744073709551609 with a last digit 9, still below
  // UINT64_MAX.
  constexpr uint64_t kMost = UINT64_MAX / 10 - 1;
  run = 0;
  if (*text == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || run > kMost) return false;
    run = run * 10 + static_cast<uint64_t>(*p - '0');
  }
  // "0" and "000" end here as 0, while "007" is run 7. kNoRun is refused because listing passes it
  // to mean that no run is kept.
  return run != 0 && run != kNoRun;
}

// One option's effect; the refusal's text for a value it cannot take.
std::string TakeOption(int code, CommandLine& cl) {
  // A repeated option overwrites the earlier one, so --run=2 --run=3 leaves 3.
  switch (code) {
    case kVectorsCode:
      cl.form = VcdForm::kVectors;
      break;
    case kListCode:
      cl.list = true;
      break;
    case kRunCode:
      if (!ReadRunNumber(optarg, cl.run)) {
        return "--run=" + std::string(optarg) +
               ": not a run number; runs count from 1 (lptburn-vcd --list TRACE shows them)";
      }
      break;
    case kTimescaleCode:
      cl.timescale_given = true;
      if (!ReadTimescale(optarg, cl.timescale)) {
        return "--timescale=" + std::string(optarg) +
               ": not a time unit; give 1, 10 or 100 and ns, us, ms or s, as in 1us";
      }
      break;
    default:
      break;
  }
  return {};
}

// The file names after the options; the refusal's text when they do not fit.
std::string TakeNames(int argc, char** argv, CommandLine& cl) {
  // After "--" a name may start with '-'. In "TRACE -- -x" getopt_long has already stopped at
  // TRACE, so ended is false and the "--" itself is refused.
  bool ended = optind > 1 && std::strcmp(argv[optind - 1], "--") == 0;
  std::vector<std::string> names(argv + optind, argv + argc);
  // A file name that reads as an option is an option put after the arguments.
  for (const std::string& name : names) {
    if (!ended && name.size() > 1 && name[0] == '-') {
      return "'" + name +
             "' comes after the arguments; options go before them (-- before a file name "
             "that starts with -)";
    }
  }
  for (const std::string& name : names) {
    if (name.empty())
      return "'': an empty file name; name the file, or - for standard input or output";
  }
  size_t most = cl.list ? 1 : 2;
  if (names.empty() || names.size() > most) {
    return std::string(cl.list ? "--list takes TRACE alone" : "expected TRACE [OUT.vcd]") +
           ", got " + std::to_string(names.size()) +
           (names.size() == 1 ? " argument" : " arguments");
  }
  cl.trace = names[0];
  // Without a second name cl.out stays empty, which sends the dump to standard output.
  if (names.size() == 2) cl.out = names[1];
  return {};
}

}  // namespace

int AnswerHelpOrVersion(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // Every word before "--" is looked at, even one after TRACE or one getopt_long would take as a
    // value: "--run --help" prints the help.
    std::string_view word = argv[i];
    if (word == "--") break;
    if (int early = EarlyOf(word)) {
      std::string text = early == 'h'
                             ? std::string(kHelp)
                             : std::string("lptburn-vcd (") + lptburn::kProductAndVersion + ")\n";
      return base::WriteAll(1, text) == 0 ? exit_code::kOk : exit_code::kIoError;
    }
  }
  return -1;
}

std::string ParseCommandLine(int argc, char** argv, CommandLine& cl) {
  std::vector<struct option> options;
  for (const LongOption& o : kLongOptions) options.push_back({o.name, o.has_arg, nullptr, o.code});
  // getopt_long finds the table's end by this all-zero row.
  options.push_back({nullptr, 0, nullptr, 0});
  // Silences getopt's own messages, so the returned text is the only one told.
  opterr = 0;
  for (;;) {
    // The word getopt_long reads next: a bundle's letters all come from the same one.
    int word = optind > 0 ? optind : 1;
    // The leading '+' stops at the first argument instead of reordering argv, which TakeNames
    // relies on to find misplaced options.
    int code = getopt_long(argc, argv, "+hV", options.data(), nullptr);
    if (code == -1) break;
    if (code == '?') return OptionRefusal(word < argc ? argv[word] : "");
    std::string refusal = TakeOption(code, cl);
    if (!refusal.empty()) return refusal;
  }
  // Tested after the loop, so the order of the two options does not matter.
  if (cl.list && cl.run != kLastRun) {
    return "--list and --run: list the runs, or write one of them, not both";
  }
  return TakeNames(argc, argv, cl);
}
