// lptburn-vcd: one run of a port trace (LPTBURN_TRACE) as a VCD on standard output or into
// a file, or the list of the runs a trace holds. The trace is read and checked whole
// before OUT is touched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "base/exit_codes.h"
#include "base/pc_ports.h"
#include "base/shell_word.h"
#include "base/write_all.h"
#include "vcd/command_line.h"
#include "vcd/dump_file.h"
#include "vcd/trace_runs.h"
#include "vcd/trace_vcd.h"

namespace {

constexpr int kOk = exit_code::kOk;
constexpr int kUsage = exit_code::kUsage;
constexpr int kBadTrace = exit_code::kImageRefused;
constexpr int kNoTrace = exit_code::kImageAbsent;
constexpr int kIoError = exit_code::kIoError;

using base::WriteAll;

// One line "lptburn-vcd: subject: what happened; what to do".
void Say(const std::string& text) { WriteAll(2, "lptburn-vcd: " + text + "\n"); }

int RefuseCommandLine(const std::string& why) {
  WriteAll(2, kUsageLine);
  Say(why + "; see lptburn-vcd --help");
  return kUsage;
}

// The same file by any path: a link, another name for it, a relative path.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The trace, read whole and taken apart into runs, `keep`'s accesses kept; 0 or the exit
// code of the line said about it.
int ReadWholeTrace(const std::string& name, uint64_t keep, TraceRuns& trace) {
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
  trace_line::LineReader lines(fd);
  std::string error;
  bool read = ReadRuns(lines, keep, trace, error);
  if (fd != 0) close(fd);
  const std::string shown = name == "-" ? "standard input" : name;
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

// The run the command line names, and what the dump says of it; 0 or the exit code of
// the line said about it.
int ChooseRun(const CommandLine& cl, const TraceRuns& trace, DumpedRun& dumped) {
  const std::string shown = cl.trace == "-" ? "standard input" : cl.trace;
  size_t count = trace.runs.size();
  if (cl.run != kLastRun && cl.run > count) {
    Say(shown + ": --run=" + std::to_string(cl.run) + ": the trace holds " + std::to_string(count) +
        (count == 1 ? " run" : " runs") + "; lptburn-vcd --list shows them");
    return kBadTrace;
  }
  if (count == 0 || trace.runs[cl.run == kLastRun ? count - 1 : cl.run - 1].base == 0) {
    std::string which = count > 1 ? "run " + std::to_string(cl.run == kLastRun ? count : cl.run) +
                                        " of " + std::to_string(count) + ": "
                                  : "";
    Say(shown + ": " + which + "no port took a command: the programmer never answered in this " +
        (count > 1 ? "run; name another with --run (see --list)"
                   : "trace; trace a run that found it"));
    return kBadTrace;
  }
  size_t index = cl.run == kLastRun ? count - 1 : cl.run - 1;
  const TraceRun* chosen = &trace.runs[index];
  dumped.base = chosen->base;
  dumped.about = "run " + std::to_string(index + 1) + " of " + std::to_string(count);
  if (chosen->header_read) {
    dumped.start = chosen->header.start;
    // The comment's text ends at its first "$end": only a plain tool name goes in.
    std::string tool = base::ShellWord(chosen->header.tool);
    if (tool == chosen->header.tool && tool.find('$') == std::string::npos) {
      dumped.about += ", " + tool;
    }
    dumped.about += ", started " + dumped.start;
  }
  return 0;
}

int WriteToStandardOutput(const TraceRuns& trace, const DumpedRun& run, const Timescale& scale,
                          VcdForm form) {
  FdWriteBuf buf(1);
  std::ostream out(&buf);
  WriteVcd(trace.kept, run, scale, out, form);
  out.flush();
  if (buf.Error() != 0) {
    Say(std::string("standard output: the dump could not be written (") +
        std::strerror(buf.Error()) + ")");
    return kIoError;
  }
  return kOk;
}

int List(const CommandLine& cl) {
  TraceRuns trace;
  if (int code = ReadWholeTrace(cl.trace, kNoRun, trace)) return code;
  int error = WriteAll(1, ListRuns(trace.runs));
  if (error != 0) {
    Say(std::string("standard output: the list could not be written (") + std::strerror(error) +
        ")");
    return kIoError;
  }
  return kOk;
}

// Whether OUT may take the dump; 0 or the exit code of the line said about it.
int CheckOut(const CommandLine& cl, DumpFile& dump) {
  // Writing the dump over its own trace would lose the trace.
  if (cl.trace != "-" && SameFile(cl.trace, cl.out)) {
    Say(cl.out + ": is the trace itself; name another file for the dump");
    return kUsage;
  }
  DumpRefusal r = dump.Check(cl.out);
  if (r.code == kUsage && cl.trace != "-" && LooksLikeADump(cl.trace)) {
    r.why = cl.trace + ", " + cl.out + ": the wrong way round: " + cl.trace +
            " is a value change dump and " + cl.out +
            " is none; the trace comes first, "
            "then OUT.vcd";
  }
  if (r.code != 0) Say(r.why);
  return r.code;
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
  if (cl.list) return List(cl);
  bool to_file = !cl.out.empty() && cl.out != "-";
  DumpFile dump;
  if (to_file) {
    if (int code = CheckOut(cl, dump)) return code;
  }
  TraceRuns trace;
  if (int code = ReadWholeTrace(cl.trace, cl.run, trace)) return code;
  DumpedRun run;
  if (int code = ChooseRun(cl, trace, run)) return code;
  Timescale scale =
      cl.timescale_given ? cl.timescale : FitTimescale(FinestChangeGap(trace.kept, run.base));
  if (!to_file) {
    int code = WriteToStandardOutput(trace, run, scale, cl.form);
    if (code != kOk) return code;
  } else {
    DumpRefusal r = dump.Open();
    if (r.code == 0) {
      WriteVcd(trace.kept, run, scale, dump.Stream(), cl.form);
      r = dump.Commit();
    }
    if (r.code != 0) {
      Say(r.why);
      return r.code;
    }
  }
  char base[8];
  snprintf(base, sizeof base, "%x", run.base);
  Say(run.about + ": the programmer on " + LptName(run.base) + " (0x" + base + "), " + scale.text +
      " a time step");
  return kOk;
}
