// Where the running progress field goes, as --progress and LPTBURN_PROGRESS name it: one
// list of the words for the option, the setting and the completions.
#pragma once

#include <cstdint>
#include <string_view>

// `auto` on a terminal only, `always` everywhere, byte for byte as the DOS program wrote
// it, `never` nowhere (--quiet).
enum class ProgressMode : uint8_t { kAuto, kAlways, kNever };

struct ProgressModeName {
  std::string_view text;
  ProgressMode mode;
};
inline constexpr ProgressModeName kProgressModeNames[] = {{"auto", ProgressMode::kAuto},
                                                          {"always", ProgressMode::kAlways},
                                                          {"never", ProgressMode::kNever}};

// False, `mode` unchanged, for any text but the three words.
inline bool ParseProgressMode(std::string_view text, ProgressMode* mode) {
  for (const ProgressModeName& m : kProgressModeNames) {
    if (m.text == text) {
      *mode = m.mode;
      return true;
    }
  }
  return false;
}
