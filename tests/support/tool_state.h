// One reset for the globals the tools share, so no test inherits another's chip type,
// port, pulse counter, options or refusals.
#pragma once

// Every shared tool variable back to its value at program start, and no safe-end hook:
// the named globals one by one, each layer's own state (Core, Writing, Wiring) whole.
void ResetToolState();
