// chipget: entry point.
#include "core/frame.h"
#include "read/read_chip.h"

int main(int argc, char** argv) { RunTool(argc, argv, {ToolKind::kChipGet, ReadChip}); }
