// chipput: entry point.
#include "core/frame.h"
#include "write/serials.h"
#include "write/write_image.h"

// Hands RunTool the tool's kind and its writing and preparation functions.
int main(int argc, char** argv) {
  RunTool(argc, argv, {ToolKind::kChipPut, WriteImage, PrepareImage});
}
