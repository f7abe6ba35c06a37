// chipget's backup of the file a dump replaced: what the file held, once the verify pass did
// not confirm the new contents (or the run ended before it could), becomes FILE~ beside it,
// or the first free FILE~1, FILE~2, ... when FILE~ is taken; nothing there is replaced.
#pragma once

#include "pc/dos/files.h"

// The keeper chipget gives files::SetKeeper.
files::Kept KeepAsBackup(const files::Held& held);
