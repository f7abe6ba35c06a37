// The chip image in memory: index a holds the byte of chip address a.
#pragma once

#include <cstdint>

inline constexpr uint32_t kImageBufferSize = 32768;
extern uint8_t ImageBuffer[kImageBufferSize];
