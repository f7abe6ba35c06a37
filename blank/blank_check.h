// chipchk's operation: test every byte of the chip for 0xFF.
#pragma once

#include "core/verdict.h"

[[nodiscard]] Verdict BlankCheck();
