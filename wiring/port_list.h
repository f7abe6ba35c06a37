// --list-ports: what LPT1 and LPT2 resolve to under the settings, and every parallel port
// of the machine with whatever stands in its way, each problem with one line of what to
// do about it. No programmer is probed and no port claimed.
#pragma once

#include <string>

#include "pc/machine/parport_survey.h"

struct PortListing {
  std::string text;
  // A port the tools can use: a ppdev node this user may have, or the simulator at a place.
  bool usable = false;
};

// The listing for the settings in the environment and what `survey` found.
PortListing ListPorts(const parport::Survey& survey);
