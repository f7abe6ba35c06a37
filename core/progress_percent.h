// chipput's progress field: address and percentage, computed in 80-bit extended
// arithmetic as the original's FPU did, so every run shows the same numbers.
#pragma once

#include <cstdint>

// Truncates (a + 1) / size * 100, the division and the multiplication each rounded to
// nearest with a 64-bit significand.
uint16_t ProgressPercent(uint16_t address, uint32_t size);
// The same with integers only, for platforms whose long double is not that format.
uint16_t ProgressPercentExact(uint16_t address, uint32_t size);
