// The chip image in memory: index a holds the byte of chip address a.
#pragma once

#include <cstdint>

#include "base/chip_types.h"

// As large as the largest chip type.
inline constexpr uint32_t kImageBufferSize = LargestChipSize();
extern uint8_t ImageBuffer[kImageBufferSize];
