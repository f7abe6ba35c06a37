// Line states the read tools (chipget, chipchk) put the programmer in around their passes.
#pragma once

// Voltage off, chip deselected, counter held at 0, page 0: safe to insert a chip.
void EnterWaitingState();
// Counter counting, data latch 0xFF, outputs enabled, chip selected.
void EnterReadState();
// Chip deselected, outputs off, counter held.
void LeaveReadState();
