// The tool core's own state beyond the named globals: the options the tool was given and
// why its command line was refused. Held in one place so that one assignment of a fresh
// CoreState puts all of it back (tests run many tools in one process).
#pragma once

#include <string>

#include "core/batch_state.h"
#include "core/events_state.h"
#include "core/options.h"
#include "core/progress_state.h"
#include "pc/dos/files.h"

struct CoreState {
  ToolOptions options;
  // An option that does not fit, known from the start, for the English line after the
  // usage text.
  std::string option_refusal;
  // An argument that reads as an option, named when the arguments are refused.
  std::string late_option;
  // A count after a bare --repeat as a word of its own, named when the arguments are
  // refused.
  std::string count_apart;
  // Why the command line was refused, option or arguments.
  std::string refusal;
  // chipput: what the image's name leads to when that is nothing an image can come from,
  // for the English line after the absent-file message.
  std::string absent_reason;
  // chipput: the image file as the presence test opened it, until the image is read.
  DosFile image_file;
  // A batch of chips, or the one chip a log records.
  BatchState batch;
  // The pass under way, as it reports to the progress sink.
  ProgressState progress;
  // The event stream, --events.
  EventsState events;
  bool operator==(const CoreState&) const = default;
};

extern CoreState Core;
