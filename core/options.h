// The command line's options, one parser for every tool: getopt_long, options before the
// positional arguments, `--` ends them. Without options a tool behaves as it always has.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/progress_mode.h"
#include "core/port_protocol.h"
#include "core/serial_number.h"
#include "image/image_format.h"

struct ToolOptions {
  // --progress, or -q for never; unless given, LPTBURN_PROGRESS's, else auto.
  ProgressMode progress = ProgressMode::kAuto;
  bool progress_given = false;
  // 0: LPT1, then LPT2; 1 or 2: only that port is wired and probed.
  uint8_t port = 0;
  ImageFormat format = ImageFormat::kAuto;
  bool base_given = false;
  uint32_t base = 0;
  bool verify_only = false;
  bool check = false;
  bool skip_matching = false;
  bool list_ports = false;
  // --repeat: a batch of chips, one prompt each; `batch_size` 0 runs until the end of input.
  bool batch = false;
  uint32_t batch_size = 0;
  // --log: the file each chip's record is appended to; empty for none.
  std::string log_file;
  // --pin-test: chipchk steps through the programmer's lines instead of testing a chip,
  // each step for `pin_test_step_ms`, or until a key where that is 0.
  static constexpr uint32_t kMinPinStepMs = 100;
  static constexpr uint32_t kMaxPinStepMs = 600000;
  bool pin_test = false;
  uint32_t pin_test_step_ms = 0;
  // --events: where the event stream goes (a file, "-", "fd:N"); empty for none.
  std::string events;
  // --serial: each chip gets the next serial of `serial_file` in `serial_area`.
  bool serial = false;
  SerialArea serial_area;
  std::string serial_file;
  // --serial-start: the file is made holding this where there is none.
  bool serial_start_given = false;
  uint64_t serial_start = 0;
  uint64_t serial_step = 1;
  bool serial_over_image = false;
  // --fix-sum: two bytes at `fix_sum_address` make the chip sum `fix_sum_target`, or,
  // where no target is given, the first chip's.
  bool fix_sum = false;
  uint32_t fix_sum_address = 0;
  bool fix_sum_target_given = false;
  uint16_t fix_sum_target = 0;
  bool operator==(const ToolOptions&) const = default;
};

namespace options {

enum class Early : uint8_t { kNone, kHelp, kVersion };

struct Parsed {
  ToolOptions options;
  // argv[0] and the positional arguments, as the tool frame counts them.
  std::vector<char*> words;
  // Why the command line was refused, as the English line after the usage text says it;
  // empty when every option fits.
  std::string refusal;
  // The first positional argument that reads as an option (an option after the arguments,
  // where no `--` ended them); empty when there is none.
  std::string late_option;
  // A count given after a bare --repeat as a word of its own ("--repeat 5"), which is
  // then the first argument; empty when there is none.
  std::string count_apart;
};

// -h/--help or -V/--version anywhere before `--`; they win over everything else.
Early FindHelpOrVersion(int argc, char** argv);
Parsed Parse(ToolKind tool, int argc, char** argv);
// "; see chipput --help", the end of every refusal of a command line.
std::string SeeHelp(ToolKind tool);

// The options of `o` that choose the port and make the image from the file (--port,
// --format, --base), each with a blank before it: a command that is to do the same again
// carries them.
std::string SameImageAndPort(const ToolOptions& o);

// What the running tool was given; the defaults until Install (kept in Core).
const ToolOptions& Current();
void Install(const ToolOptions& options);

// The option lines of --help for `tool`, from the same table the parser reads.
std::string HelpLines(ToolKind tool);

// One option of a tool as that table has it, for the shell completions and for the tests
// that hold the documents to it.
struct OptionEntry {
  std::string_view name;   // the long name, without --
  char letter;             // the short letter; 0 for none
  std::string_view value;  // the value's name in help ("auto|raw|..." lists the choices);
                           // empty for a flag
  bool optional;           // the value may be left out; given, it follows '=' in one word
  std::string_view does;
};
std::vector<OptionEntry> OptionsOf(ToolKind tool);

}  // namespace options
