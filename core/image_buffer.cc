// The chip image in memory.
#include "core/image_buffer.h"

uint8_t ImageBuffer[kImageBufferSize];
