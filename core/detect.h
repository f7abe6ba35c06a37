// Finding the programmer on LPT1 or LPT2.
#pragma once

#include "core/verdict.h"

// Probes the ports the BIOS lists, first LPT1 then LPT2, and leaves ProgrammerPort at
// the first that echoes the probe byte, appending its name to the banner line. When
// none answers it reports the failure, then runs `after_failure` (what else the user
// should hear before the end), and ends the tool.
void DetectProgrammer(void (*after_failure)() = nullptr);

// The probe on ProgrammerPort alone: true when the programmer still echoes. Needs the
// chip's outputs off (OE_N or CE_N at 1), so the echo is the data latch's.
bool ProgrammerAnswers();
// "Napaka programatorja!" on a line of its own: no programmer, or one that failed.
void WriteProgrammerError();
// The programmer stopped answering (a cable pulled mid-run): reports it, for the pass to
// hand the verdict up. A port whose cable came out reads as an erased chip, so a pass
// tells neither a success nor a chip failure before ProgrammerAnswers has passed.
[[nodiscard]] Verdict ProgrammerLost();
