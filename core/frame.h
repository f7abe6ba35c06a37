// The frame every tool runs in: start-up, banner, detection, command-line check, the
// prompt and key wait, the address progress field and the endings.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/port_protocol.h"
#include "core/verdict.h"
#include "pc/end/source_place.h"

struct ToolDefinition {
  ToolKind kind;
  // One chip's run, from the prompt on: its verdict is the run's end, or in a batch the
  // chip's.
  Verdict (*operation)();
  // What the run needs once, before the first chip (chipput reads its image); may be null.
  void (*prepare)() = nullptr;
};

// From the command line's type text (see CheckCommandLine).
extern std::string_view ChipType;
extern uint32_t ChipSize;
// 1 where the program pulse goes on CE_N (the wide form), 0 where on the program pin.
extern uint8_t ChipPulsesOnCe;
extern AddressForm ChipForm;

// Sets the four above from `row`, as an accepted command line does.
void UseChipType(const ChipTypeRow& row);

// The type texts the command line takes, in the usage line's order.
std::vector<std::string_view> ChipTypeTexts();

// Runs the whole tool; never returns.
[[noreturn]] void RunTool(int argc, char** argv, const ToolDefinition& tool);

// The banner without its line end; it ends in one blank for the port text to follow.
void WriteBanner(std::string_view name);

enum class CommandLineVerdict { kAccepted, kUsage, kImageAbsent };
// The check alone, with no output and no end; on kAccepted the values above are set.
CommandLineVerdict JudgeCommandLine();

// Returns only when the command line is acceptable, with ChipType and the values above
// set; otherwise writes the usage text (or chipput's absent-file message) and ends.
void CheckCommandLine();
// chipput's presence test: a file that opens and closes, or a pipe, FIFO or standard
// input ("-") to be read later. A directory, device or socket is absent, and the line
// after the absent-file message says what it is.
// A file that opens stays open in Core.image_file, with kImageRecordSize, for chipput to
// read.
bool ImageFileExists(std::string_view name);
constexpr uint16_t kImageRecordSize = 1;

// `text` ("Datoteka %s ne obstaja!" in the user's language) on one line, the name in place
// of its "%s" as the user typed it.
void WriteFileMessage(std::string_view name, std::string_view text);

// The insert-the-chip line: "Vstavi EPROM <type> v podnožje ..." or, in chipput,
// "... v programator ...".
void WritePrompt();
// Returns as soon as a key waits; on a terminal the key is read, so the shell never gets it.
void WaitForKey();
// The chip's key wait. In a batch (--repeat) each prompt takes its answer from any standard
// input, and from the second chip on the end of input (Ctrl-D on a terminal) ends the batch
// instead: false. The simulator then takes up its chip file again, as the socket holds
// another chip.
[[nodiscard]] bool WaitForChip();
// "Vzami EPROM iz programatorja.", then the chip sum of `chip` (every byte of it, as the run
// has just read it) and, for chipput, of the image's range `image` beside it: a success,
// unless the chip is no longer where the user will look for it. The log's record of the
// chip takes the same sums.
[[nodiscard]] Verdict WriteClosingText(std::span<const uint8_t> chip,
                                       std::span<const uint8_t> image = {});
