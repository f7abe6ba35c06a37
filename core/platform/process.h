// Start of a tool process on the stand-in PC: standard descriptors, signals, command
// line, console and keyboard, and the end steps they need.
#pragma once

#include "core/platform/ending.h"

// Sets up everything of the PC that needs no setting from the environment; the devices
// behind the ports are wired up afterwards.
void PlatformStart(int argc, char** argv);
