// --help, -h and --version: answered before anything else, with no hardware and no setting
// read, on standard output.
#pragma once

#include "core/port_protocol.h"

// When -h/--help or -V/--version stands anywhere before `--`: writes the answer and
// returns the exit code (0, or 74 when standard output cannot take it); else -1.
int AnswerHelpOrVersion(int argc, char** argv, ToolKind tool);
