// Load-file names.
#include "core/image_format.h"

namespace {

// Judges a load file by the end of its name alone, without opening it; both public functions
// compare through EndsWithFolded, which ignores the case of ASCII letters.
struct Extension {
  std::string_view text;
  LoadFileKind kind;
};

// Endings must be written in lower case, since only the name's letters are folded.
constexpr Extension kExtensions[] = {
    {".hex", LoadFileKind::kIntel},    {".ihx", LoadFileKind::kIntel},
    {".ihex", LoadFileKind::kIntel},   {".mcs", LoadFileKind::kIntel},
    {".h86", LoadFileKind::kIntel},    {".srec", LoadFileKind::kMotorola},
    {".s19", LoadFileKind::kMotorola}, {".s28", LoadFileKind::kMotorola},
    {".s37", LoadFileKind::kMotorola}, {".mot", LoadFileKind::kMotorola},
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EndsWithFolded(std::string_view name, std::string_view ending) {
  if (name.size() <= ending.size()) return false;  // ".hex" alone is a hidden file's name
  std::string_view tail = name.substr(name.size() - ending.size());
  for (size_t i = 0; i < ending.size(); ++i) {
    if (Lower(tail[i]) != ending[i]) return false;
  }
  // A bare extension after a directory is a hidden file's name as well: "out/.hex" fails here,
  // "out/a.HEX" passes.
  return name[name.size() - ending.size() - 1] != '/';
}

}  // namespace

LoadFileKind LoadFileKindOfName(std::string_view name) {
  for (const Extension& e : kExtensions) {
    if (EndsWithFolded(name, e.text)) return e.kind;
  }
  return LoadFileKind::kNone;
}

std::vector<std::string_view> LoadFileExtensions() {
  std::vector<std::string_view> texts;
  for (const Extension& e : kExtensions) texts.push_back(e.text);
  return texts;
}

// S1 also covers .srec, .s19 and .mot.
int SRecordDataType(std::string_view name) {
  if (EndsWithFolded(name, ".s28")) return 2;
  if (EndsWithFolded(name, ".s37")) return 3;
  return 1;
}
