// lptburn-vcd: a port trace (LPTBURN_TRACE) as a VCD on standard output or into a file.
// Its command line reads as the other tools' do: help and version anywhere, options before
// the arguments, -- ends them. The trace is read and checked whole before OUT is touched.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/exit_codes.h"
#include "base/pc_ports.h"
#include "base/write_all.h"
#include "lptburn/version.h"
#include "vcd/dump_file.h"
#include "vcd/trace_vcd.h"

namespace {

constexpr int kOk = exit_code::kOk;
constexpr int kUsage = exit_code::kUsage;
constexpr int kBadTrace = exit_code::kImageRefused;
constexpr int kNoTrace = exit_code::kImageAbsent;
constexpr int kIoError = exit_code::kIoError;

constexpr char kUsageLine[] = "usage: lptburn-vcd [--vectors] TRACE [OUT.vcd]\n";

constexpr char kHelp[] =
    "Usage: lptburn-vcd [--vectors] TRACE [OUT.vcd]\n"
    "Writes the programmer's lines, counter, data latch, status bits, the timer\n"
    "reload and the end-of-interrupt ticks from an LPTBURN_TRACE file as a value\n"
    "change dump (to standard output without OUT.vcd, or for -). Every signal is on\n"
    "1-bit wires (COUNTER[11] to COUNTER[0] and so on), which GTKWave and PulseView\n"
    "(sigrok) both load. TRACE - is standard input. The trace is read whole first:\n"
    "OUT.vcd is replaced only by a whole dump, and a file there that is no dump is\n"
    "refused.\n"
    "\n"
    "  --vectors      the counter, data latch and reload as one vector each, for\n"
    "                 GTKWave (sigrok's VCD reader takes no vectors)\n"
    "  -h, --help     this help, and nothing else\n"
    "  -V, --version  the version, and nothing else\n"
    "Options go before the arguments; -- ends them.\n"
    "\n"
    "See lptburn-vcd(1) and lptburn(7).\n";

using base::WriteAll;

// One line "lptburn-vcd: subject: what happened; what to do".
void Say(const std::string& text) { WriteAll(2, "lptburn-vcd: " + text + "\n"); }

int RefuseCommandLine(const std::string& why) {
  WriteAll(2, kUsageLine);
  Say(why + "; see lptburn-vcd --help");
  return kUsage;
}

// The options, read by the rules of the other tools' parser: a long option by its name
// or a prefix only it has, short ones bundled.
constexpr int kVectorsCode = 256;
struct LongOption {
  const char* name;
  int code;
};
constexpr LongOption kLongOptions[] = {{"help", 'h'}, {"version", 'V'}, {"vectors", kVectorsCode}};

// The option `name` (after "--", before any '=') stands for, or null; `matches` counts the
// options it could be.
const LongOption* FindLong(std::string_view name, int& matches) {
  const LongOption* found = nullptr;
  matches = 0;
  for (const LongOption& o : kLongOptions) {
    std::string_view full = o.name;
    if (full == name) {
      matches = 1;
      return &o;
    }
    if (!name.empty() && full.substr(0, name.size()) == name) {
      found = &o;
      ++matches;
    }
  }
  return matches == 1 ? found : nullptr;
}

std::string_view LongName(std::string_view word) {
  size_t eq = word.find('=');
  return word.substr(2, eq == std::string_view::npos ? eq : eq - 2);
}

// 'h' or 'V' when `word` asks for help or version, else 0.
int EarlyOf(std::string_view word) {
  if (word.size() < 2 || word[0] != '-') return 0;
  if (word[1] == '-') {
    int matches = 0;
    const LongOption* o = FindLong(LongName(word), matches);
    return o != nullptr && o->code != kVectorsCode ? o->code : 0;
  }
  char first = word[1];
  return first == 'h' || first == 'V' ? first : 0;
}

// Help or version: the answer, and 74 when it cannot be written.
int Answer(int early) {
  std::string text = early == 'h'
                         ? std::string(kHelp)
                         : std::string("lptburn-vcd (") + lptburn::kProductAndVersion + ")\n";
  return WriteAll(1, text) == 0 ? kOk : kIoError;
}

// Help or version anywhere before `--` is answered; -1 when neither was asked for.
int AnswerHelpOrVersion(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word == "--") break;
    if (int early = EarlyOf(word)) return Answer(early);
  }
  return -1;
}

struct CommandLine {
  VcdForm form = VcdForm::kBits;
  std::string trace;
  std::string out;  // empty or "-": standard output
};

// The refusal of getopt_long's '?' for `word`, the word it stopped in.
std::string OptionRefusal(std::string_view word) {
  if (word.size() > 2 && word[0] == '-' && word[1] == '-') {
    std::string name(LongName(word));
    int matches = 0;
    const LongOption* o = FindLong(name, matches);
    if (matches > 1) {
      std::string could;
      for (const LongOption& l : kLongOptions) {
        if (std::string_view(l.name).substr(0, name.size()) == name) {
          could += (could.empty() ? "--" : " or --") + std::string(l.name);
        }
      }
      return "--" + name + ": ambiguous; it could be " + could;
    }
    if (o != nullptr) return std::string("--") + o->name + ": takes no value";
    return "--" + name + ": not an option";
  }
  std::string letter(1, static_cast<char>(optopt));
  if (word.size() > 2) return std::string(word) + ": '" + letter + "' is not an option letter";
  return "-" + letter + ": not an option";
}

// The options, then one or two file names; the refusal's text when they do not fit.
std::string ParseCommandLine(int argc, char** argv, CommandLine& cl) {
  const struct option kLong[] = {{"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'V'},
                                 {"vectors", no_argument, nullptr, kVectorsCode},
                                 {nullptr, 0, nullptr, 0}};
  opterr = 0;
  for (;;) {
    // The word getopt_long reads next: a bundle's letters all come from the same one.
    int word = optind > 0 ? optind : 1;
    int code = getopt_long(argc, argv, "+hV", kLong, nullptr);
    if (code == -1) break;
    if (code == kVectorsCode) cl.form = VcdForm::kVectors;
    if (code == '?') return OptionRefusal(word < argc ? argv[word] : "");
  }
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
  if (names.empty() || names.size() > 2) {
    return "expected TRACE [OUT.vcd], got " + std::to_string(names.size()) +
           (names.size() == 1 ? " argument" : " arguments");
  }
  cl.trace = names[0];
  if (names.size() == 2) cl.out = names[1];
  return {};
}

// The same file by any path: a link, another name for it, a relative path.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The trace, read whole; 0 or the exit code of the line said about it.
int ReadWholeTrace(const std::string& name, DecodedTrace& trace) {
  int fd = 0;
  if (name != "-") {
    struct stat st;
    if (stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      Say(name + ": is a directory; name the trace file in it");
      return kNoTrace;
    }
    fd = open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      Say(name + ": cannot be opened (" + std::strerror(errno) +
          "); name the file LPTBURN_TRACE named");
      return kNoTrace;
    }
  }
  const std::string shown = name == "-" ? "standard input" : name;
  trace_line::LineReader lines(fd);
  std::string error;
  bool read = ReadTrace(lines, trace, error);
  if (fd != 0) close(fd);
  if (lines.Error() != 0) {
    Say(shown + ": could not be read to its end (" + std::strerror(lines.Error()) +
        "); nothing was written");
    return kNoTrace;
  }
  if (!read) {
    Say(shown + ": " + error);
    return kBadTrace;
  }
  return 0;
}

int WriteToStandardOutput(const DecodedTrace& trace, VcdForm form) {
  FdWriteBuf buf(1);
  std::ostream out(&buf);
  WriteVcd(trace, out, form);
  out.flush();
  if (buf.Error() != 0) {
    Say(std::string("standard output: the dump could not be written (") +
        std::strerror(buf.Error()) + ")");
    return kIoError;
  }
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  // A file size limit fails the write, which is then told, instead of killing the tool.
  std::signal(SIGXFSZ, SIG_IGN);
  int answered = AnswerHelpOrVersion(argc, argv);
  if (answered >= 0) return answered;
  CommandLine cl;
  std::string refusal = ParseCommandLine(argc, argv, cl);
  if (!refusal.empty()) return RefuseCommandLine(refusal);
  bool to_file = !cl.out.empty() && cl.out != "-";
  // Writing the dump over its own trace would lose the trace.
  if (to_file && cl.trace != "-" && SameFile(cl.trace, cl.out)) {
    Say(cl.out + ": is the trace itself; name another file for the dump");
    return kUsage;
  }
  DumpFile dump;
  if (to_file) {
    DumpRefusal r = dump.Check(cl.out);
    if (r.code == kUsage && cl.trace != "-" && LooksLikeADump(cl.trace)) {
      r.why = cl.trace + ", " + cl.out + ": the wrong way round: " + cl.trace +
              " is a value change dump and " + cl.out +
              " is none; the trace comes first, "
              "then OUT.vcd";
    }
    if (r.code != 0) {
      Say(r.why);
      return r.code;
    }
  }
  DecodedTrace trace;
  if (int code = ReadWholeTrace(cl.trace, trace)) return code;
  if (!to_file) {
    int code = WriteToStandardOutput(trace, cl.form);
    if (code != kOk) return code;
  } else {
    DumpRefusal r = dump.Open();
    if (r.code == 0) {
      WriteVcd(trace, dump.Stream(), cl.form);
      r = dump.Commit();
    }
    if (r.code != 0) {
      Say(r.why);
      return r.code;
    }
  }
  char base[8];
  snprintf(base, sizeof base, "%x", trace.base);
  Say(std::string("the programmer on ") + LptName(trace.base) + " (0x" + base + ")");
  return kOk;
}
