// The names of the LPTBURN_* settings, and a line for a variable that looks like one and
// is not: a misspelt setting is otherwise silently the default.
#pragma once

#include <span>
#include <string>
#include <string_view>

// Each setting's name, for its reading (wiring.cc, attachments.h) and for the match
// against a misspelt one.
inline constexpr const char* kLpt1Setting = "LPTBURN_LPT1";
inline constexpr const char* kLpt2Setting = "LPTBURN_LPT2";
inline constexpr const char* kClockSetting = "LPTBURN_CLOCK";
inline constexpr const char* kTraceSetting = "LPTBURN_TRACE";
inline constexpr const char* kRealtimeSetting = "LPTBURN_REALTIME";
inline constexpr const char* kProgressSetting = "LPTBURN_PROGRESS";
// Read for the test suite: a pause before a new chip file is put in place, so two tools
// meet there.
inline constexpr const char* kChipCreatePauseSetting = "LPTBURN_TEST_CHIP_CREATE_PAUSE_MS";

// The settings a user sets, in the order help lists them.
std::span<const std::string_view> SettingNames();
// The same with what help says of each: a msgid, or nullptr where a setting shares the
// next one's line (LPTBURN_LPT1 with LPTBURN_LPT2).
struct SettingRow {
  std::string_view name;
  const char* does;
};
std::span<const SettingRow> SettingRows();

// The setting nearest to `name` by edit distance (a swap of two neighbours counts as one
// edit), ties to the first in the tools' own order.
std::string_view NearestSetting(std::string_view name);

// One line for each variable of `environment` (as environ) that starts with LPTBURN_ and
// is none of the tools' settings, naming the nearest. Nothing else changes.
void NameUnknownSettings(char** environment);
