// Finding the programmer on LPT1 or LPT2.
#pragma once

// Probes the ports the BIOS lists, first LPT1 then LPT2, and leaves ProgrammerPort at
// the first that echoes the probe byte, appending its name to the banner line. When
// none answers it reports the failure and ends the tool.
void DetectProgrammer();
