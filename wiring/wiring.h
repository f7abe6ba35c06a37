// The wiring of the stand-in PC: what hangs at LPT1 and LPT2 (a ppdev port, the
// simulator, an empty port, nothing), which clock runs, and the trace, all from the
// LPTBURN_* settings. It sits above both the PC and the simulator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/progress_mode.h"
#include "wiring/run_files.h"

// What WireUp found that the tool tells later, held in one place so that one assignment of
// a fresh WiringState puts it back (tests run many tools in one process).
struct WiringState {
  // What each place held, gathered while the ports are opened: the hints after a search
  // that found no programmer say what was tried where, and by which variable.
  struct PlaceNote {
    enum class What { kNotTried, kNone, kMissing, kRefused, kOpened };
    What what = What::kNotTried;
    std::string shown;    // the node, "empty" or the sim value
    std::string refusal;  // why a node that exists could not be had, and what to do
    bool node = false;    // a ppdev node that exists, so ppdev is loaded
    bool operator==(const PlaceNote&) const = default;
  };
  PlaceNote places[2];
  // LPTBURN_PROGRESS: the running field's default where the command line names none.
  ProgressMode progress = ProgressMode::kAuto;
  // The files of the run (run_files.h), the chips of its batch (0: no count) and how many
  // of them have had their names checked.
  std::vector<RunFile> files;
  uint32_t chips = 0;
  uint32_t chips_checked = 0;
  bool operator==(const WiringState&) const = default;
};

extern WiringState Wiring;

// Checks every setting first, then opens the trace, claims the ports, starts the clock
// and attaches the devices. A bad setting ends the process here with one clear line,
// before any chip file or port is touched. `only_port` 1 or 2 wires that port alone and
// leaves the other as if nothing hung there; 0 wires both.
// First of all, `tool_files` (the tool's own: the image, the dumps, the log, the console)
// and the files the settings name are checked against each other (wiring/run_files.h)
// for chips 1 to `chips` of a batch (0: a batch with no count), so far ahead as
// run_files::kChipsCheckedAhead: two that are one file end the run with 78, nothing
// opened yet.
void WireUp(uint8_t only_port = 0, std::vector<RunFile> tool_files = {}, uint32_t chips = 1);
// Before chip `chip`'s prompt: its numbered names, when they were not checked ahead.
void CheckFilesOfChip(uint32_t chip);

// What kept a real port away that exists (no access, another driver holding it) and what
// to do about it, one line each, once the start-up lines are out when the programmer
// answered elsewhere. Nothing when every port could be had.
void ExplainAbsentPorts();

// After "Napaka programatorja!" when no place answered: the ports that could not be had,
// each place that opened but where nothing answered (the programmer off, or its cable
// out), and the places whose node does not exist, with the variable that maps each.
void ExplainNoProgrammer();

// The programmer on LPT`index + 1` stopped answering in the middle of a run.
void ExplainSilentPort(int index);
