// The end-to-end tests' helpers: running the tools and reading what they left live in
// tests/support, where the benchmarks use them too.
#pragma once

#include "tests/support/launch.h"
#include "tests/support/tool_run.h"
