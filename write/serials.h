// chipput's production run: a serial number in each chip (--serial) and the fix-up word that
// keeps every chip's label sum (--fix-sum). The serial is taken from its file before the
// chip is programmed and recorded in the log first; only a chip that verifies uses it up.
#pragma once

#include "core/verdict.h"

// Once the image is read, before the first prompt: the areas checked against the chip and
// the image, the serial file made (--serial-start) or read, and the image's range stretched
// over both areas. A refusal ends the run with a line, the programmer untouched.
void PrepareSerials();
// chipput's preparation before the first chip: the image read once (LoadImage), then
// PrepareSerials.
void PrepareImage();

// After a chip's prompt, before its passes: its serial (the one a failed chip left, else the
// next from the file) and its fix-up word in ImageBuffer. kNoChip, with a line, when the
// serial no longer fits, cannot be taken or the sum cannot be kept: the batch ends there,
// before the voltage.
[[nodiscard]] Verdict PutChipsSerial();
