// lptburn-vcd's command line, read as the other tools read theirs: help and version
// anywhere before --, a long option by its name or a prefix only it has, short ones
// bundled, options before the arguments, -- ends them.
#pragma once

#include <cstdint>
#include <string>

#include "vcd/trace_runs.h"
#include "vcd/trace_vcd.h"

inline constexpr char kUsageLine[] =
    "usage: lptburn-vcd [--run=N] [--timescale=UNIT] [--vectors] TRACE [OUT.vcd]; "
    "lptburn-vcd --list TRACE\n";

struct CommandLine {
  VcdForm form = VcdForm::kBits;
  bool list = false;
  uint64_t run = kLastRun;  // counted from 1
  bool timescale_given = false;
  Timescale timescale;
  std::string trace;
  std::string out;  // empty or "-": standard output
};

// Help or version anywhere before `--` is answered on standard output: 0, or 74 when the
// answer cannot be written; -1 when neither was asked for.
int AnswerHelpOrVersion(int argc, char** argv);

// The options, then the file names; the refusal's text when they do not fit.
std::string ParseCommandLine(int argc, char** argv, CommandLine& cl);
