// One reset for the globals the tools share, so no test inherits another's chip type,
// port or pulse counter.
#pragma once

// Every shared tool variable back to its value at program start, and no safe-end hook.
void ResetToolState();
