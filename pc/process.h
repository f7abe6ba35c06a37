// Start of a tool process on the stand-in PC: standard descriptors, signals, command
// line, console and keyboard, and the end steps they need.
#pragma once

#include "pc/end/ending.h"

// Sets up everything of the PC that needs no setting from the environment; the devices
// behind the ports are wired up afterwards.
void PlatformStart(int argc, char** argv);

// How each signal is taken. Break: SIGINT, SIGTERM, SIGHUP, the user break (a SIGHUP
// ignored at the start, as nohup leaves it, stays ignored). End: any other signal whose
// default would end the process; the tool ends orderly at its next console write, then by
// that signal. Crash: a fault (or abort) ends at once through the emergency path, the same
// signals sent by another process end as End does. Stop: job control, held back while the
// programmer is powered. Continue: takes the terminal again. Ignore: the failing call
// reports it. Default: left as the system has it.
enum class SignalHandling { kBreak, kEnd, kCrash, kStop, kContinue, kIgnore, kDefault };
SignalHandling HandlingOf(int signal);

// What a crash does before it dies: with the programmer powered, the emergency writes
// straight to the port, then the terminal and unfinished saves. No lock, no allocation.
void EmergencyEnd();
