// --help, -h and --version: answered before anything else, with no hardware and no setting
// read, on standard output.
#pragma once

#include "core/port_protocol.h"

// True (after writing the answer) when the command line is one of them alone.
bool AnswerHelpOrVersion(int argc, char** argv, ToolKind tool);
