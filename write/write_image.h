// chipput's operation: load the image (write/image_file.h), program it byte by byte, verify
// it.
#pragma once

#include <cstdint>

[[noreturn]] void WriteImage();

// The progress field of the programming pass: address, percentage, "%", ten backspaces.
void ShowProgress(uint16_t address);
