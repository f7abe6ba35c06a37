// chipchk: entry point.
#include "blank/blank_check.h"
#include "core/frame.h"

// Should RunTool return, main has no return statement and yields 0.
int main(int argc, char** argv) { RunTool(argc, argv, {ToolKind::kChipChk, BlankCheck}); }
