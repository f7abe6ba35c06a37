// What hangs at LPT1 and LPT2, from LPTBURN_LPT1 and LPTBURN_LPT2.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pc/machine/io_device.h"
#include "sim/sim_descriptor.h"
#include "wiring/setting_names.h"

// The two places a programmer may hang at, and the variable that says what hangs there.
inline constexpr const char* kPlaceNames[2] = {"LPT1", "LPT2"};
inline constexpr const char* kPlaceVariables[2] = {kLpt1Setting, kLpt2Setting};

struct Attachment {
  enum class Kind { kNone, kEmpty, kPpdev, kSim };
  Kind kind = Kind::kNone;
  std::string text;   // the device node or the sim descriptor after "sim:"
  SimDescriptor sim;  // kSim: the descriptor, parsed
};

// Parses one value; false with a reason for a malformed one.
bool ParseAttachment(std::string_view value, Attachment& out, std::string& error);

// The default for a port whose variable is unset.
std::string DefaultAttachment(int index);
