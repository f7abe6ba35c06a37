// Line states the tools put the programmer in around their passes.
#pragma once

// Voltage off, chip deselected, counter held at 0, page 0: safe to insert a chip.
void EnterWaitingState();
// Read tools: counter counting, data latch 0xFF, outputs enabled, chip selected.
void EnterReadState();
// Read tools: chip deselected, outputs off, counter held.
void LeaveReadState();
