// chipput's operation: load the image, program it byte by byte, verify it.
#pragma once

#include <cstdint>

// Bytes in the image file; the passes handle addresses 0 to ImageSize - 1.
extern int32_t ImageSize;

[[noreturn]] void WriteImage();

// The progress field of the programming pass: address, percentage, "%", ten backspaces.
void ShowProgress(uint16_t address);
