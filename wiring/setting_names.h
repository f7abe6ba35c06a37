// The names of the LPTBURN_* settings, and a line for a variable that looks like one and
// is not: a misspelt setting is otherwise silently the default.
#pragma once

#include <string>
#include <string_view>

// The setting nearest to `name` by edit distance (a swap of two neighbours counts as one
// edit), ties to the first in the tools' own order.
std::string_view NearestSetting(std::string_view name);

// One line for each variable of `environment` (as environ) that starts with LPTBURN_ and
// is none of the tools' settings, naming the nearest. Nothing else changes.
void NameUnknownSettings(char** environment);
