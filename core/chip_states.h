// Line states the tools put the programmer in around their passes.
#pragma once

#include <cstdint>
#include <span>

#include "base/chip_types.h"
#include "pc/end/language.h"

// Voltage off, chip deselected, counter held at 0, page 0: safe to insert a chip.
void EnterWaitingState();
// Read tools: counter counting, data latch 0xFF, outputs enabled, chip selected.
void EnterReadState();
// Read tools: chip deselected, outputs off, counter held.
void LeaveReadState();
// One byte of a read pass in the read state, up to its raw value: the page lines for
// `address`, its progress field, the serial read. The caller steps the counter.
uint8_t ReadRawAt(uint16_t address);
// The chip's bytes from `from` up to `to` into `into` (indexed by address), read on in the
// read state with the counter at `from` and no field: for a chip sum past the pass the user
// watched. A break is looked for at the end of each page.
void ReadOnSilently(uint32_t from, uint32_t to, AddressForm form, uint8_t* into);

// The chip whole into `bytes` (its size), with the voltage switched off first and nothing
// on the console: from RESET held to RESET held, the read state in between.
void ReadWholeChip(std::span<uint8_t> bytes);

// The titles of the passes chipput and chipget both run.
inline constexpr const char* kReadingTitle = MsgidSl("Branje...");
inline constexpr const char* kVerifyingTitle = MsgidSl("Verifikacija...");
