// chipput's operation on one chip: program the image (read before, write/image_file.h) byte
// by byte, verify it.
#pragma once

#include "core/verdict.h"

// The operation on one chip, up to its verdict; the image is read before (LoadImage).
[[nodiscard]] Verdict WriteImage();
// The passes after the key, over the image in ImageBuffer: --check's reading, programming
// (unless --verify-only or nothing is left to program) and verify, each ending the rest at
// its first failure.
[[nodiscard]] Verdict ProgramAndVerify();
