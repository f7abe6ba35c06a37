// What the event stream keeps for the run (Core.events).
#pragma once

#include <cstdint>
#include <string>

struct EventsState {
  // The descriptor the events go to, and the one written: the same for a file the tool
  // opened, else a non-blocking description of its own; -1 without --events.
  int fd = -1;
  int own = -1;
  bool socket = false;
  // Written but not yet taken: a line is never cut, so its rest goes first next time.
  std::string pending;
  // Progress events that found no room with the voltage on.
  uint64_t dropped = 0;
  // The run's clock at the last progress event and at the start.
  uint64_t last_progress_ns = 0;
  bool any_progress = false;
  uint64_t started_ns = 0;
  // The reader went away: nothing more is written.
  bool closed = false;
  bool operator==(const EventsState&) const = default;
};
