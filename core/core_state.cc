// The tool core's state, and the options' place in it.
#include "core/core_state.h"

CoreState Core;

namespace options {

const ToolOptions& Current() { return Core.options; }
void Install(const ToolOptions& options) { Core.options = options; }

}  // namespace options
