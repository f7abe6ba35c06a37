// Fuzzes the LPTBURN_LPT1/2 value parser and the sim descriptor behind it: any text either
// parses into a descriptor the simulator can use or is refused with one line.
#include <cstdlib>
#include <string>

#include "sim/sim_descriptor.h"
#include "wiring/attachments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  SimDescriptor d;
  std::string error;
  if (ParseSimDescriptor(text, d, error)) {
    uint32_t chip = d.chip.size;
    if (d.file.empty() || d.file.find(':') != std::string::npos) abort();
    if (d.options.pulses < SimOptions::kMinPulses || d.options.pulses > SimOptions::kMaxPulses) {
      abort();
    }
    for (const auto* set :
         {&d.options.stuck, &d.options.weak, &d.options.unplug, &d.options.flaky}) {
      if (!set->empty() && *set->rbegin() >= chip) abort();
    }
    // A stuck line is one the socket has, at a level a line can take.
    if (d.options.dline &&
        (d.options.dline->line >= SimOptions::kDataLines || d.options.dline->level > 1)) {
      abort();
    }
    if (d.options.aline && ((1u << d.options.aline->line) >= chip || d.options.aline->level > 1)) {
      abort();
    }
  } else if (error.empty() || error.find('\n') != std::string::npos) {
    abort();
  }
  Attachment a;
  error.clear();
  if (!ParseAttachment(text, a, error) && error.empty()) abort();
  return 0;
}
