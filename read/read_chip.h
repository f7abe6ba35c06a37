// chipget's operation: read the chip, save it, verify the saved image by a second reading.
#pragma once

#include "core/verdict.h"

[[nodiscard]] Verdict ReadChip();
