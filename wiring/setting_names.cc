// Setting names.
#include "wiring/setting_names.h"

#include <algorithm>
#include <array>
#include <vector>

#include "pc/end/language.h"
#include "pc/end/message.h"

namespace {

// Scans the environment for variables that carry the tools' prefix but match no known name, and
// prints one line for each with the closest real setting. One table of rows feeds the help, the
// check for known names and the search for the nearest, so a setting added there reaches all
// three. The scan only reports: it changes no variable and does not end the process.
constexpr std::string_view kPrefix = "LPTBURN_";

// What a user sets, in the order help lists them, with what help says of each.
constexpr SettingRow kSettingRows[] = {
    {kLpt1Setting, nullptr},
    {kLpt2Setting,
     MsgidEn("what hangs there: /dev/parportN (ppdev; defaults /dev/parport0 and /dev/parport1), "
             "none, empty, or sim:TYPE:FILE[:OPTIONS], a simulated programmer")},
    {kClockSetting, MsgidEn("virtual or real (real with a ppdev port)")},
    {kTraceSetting, MsgidEn("a file that receives every port access")},
    {kRealtimeSetting,
     MsgidEn("auto, off or require: real-time priority for the real clock's pulses")},
    {kProgressSetting, MsgidEn("auto, always or never: --progress's default")},
};
// Built from the rows at compile time, so names and help cannot drift apart in count or order.
constexpr auto kSettings = [] {
  std::array<std::string_view, std::size(kSettingRows)> names{};
  for (size_t i = 0; i < names.size(); ++i) names[i] = kSettingRows[i].name;
  return names;
}();
// Read by the tools for the test suite, and by its ppdev emulator in the tools' process:
// known, never offered as the nearest.
constexpr std::string_view kTestHooks[] = {kChipCreatePauseSetting};
constexpr std::string_view kTestHookPrefix = "LPTBURN_EMU_";

// Optimal string alignment distance: insertions, deletions, substitutions and swaps of
// two neighbours (LTP1 for LPT1) each count one.
size_t EditDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i characters of `a` and the first j of `b`; row and
  // column 0 are pure deletions and insertions.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // For LTP1 against LPT1, d[3][3] would be 2 by substitutions; the swap takes d[1][1] + 1 =
      // 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

bool Known(std::string_view name) {
  if (name.starts_with(kTestHookPrefix)) return true;
  return std::find(std::begin(kSettings), std::end(kSettings), name) != std::end(kSettings) ||
         std::find(std::begin(kTestHooks), std::end(kTestHooks), name) != std::end(kTestHooks);
}

}  // namespace

std::span<const std::string_view> SettingNames() { return kSettings; }
std::span<const SettingRow> SettingRows() { return kSettingRows; }

std::string_view NearestSetting(std::string_view name) {
  std::string_view best = kSettings[0];
  size_t best_distance = EditDistance(name, best);
  for (std::string_view setting : kSettings) {
    size_t distance = EditDistance(name, setting);
    // Strictly less, so an earlier row keeps a tie: LPTBURN_LPT3 is one edit from both LPT1 and
    // LPT2 and gets LPTBURN_LPT1.
    if (distance < best_distance) {
      best = setting;
      best_distance = distance;
    }
  }
  return best;
}

void NameUnknownSettings(char** environment) {
  if (environment == nullptr) return;
  for (char** entry = environment; *entry != nullptr; ++entry) {
    std::string_view variable(*entry);
    // An entry without '=' gives npos, and substr then takes it whole as the name.
    std::string_view name = variable.substr(0, variable.find('='));
    if (!name.starts_with(kPrefix) || Known(name)) continue;
    PlatformMessage(
        Fill(TrEn("%s: not a setting; did you mean %s?"), {name, NearestSetting(name)}));
  }
}
