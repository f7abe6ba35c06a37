// chipput: entry point.
#include "core/frame.h"

int main(int argc, char** argv) { RunTool(argc, argv, {ToolKind::kChipPut, "chipput", nullptr}); }
