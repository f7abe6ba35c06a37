// Message catalogue look-up.
#include "pc/end/language.h"

#include <libintl.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "base/paths.h"

namespace {

constexpr char kDomain[] = "lptburn";

// The build's catalogues, beside the tools it makes.
constexpr char kBuildCatalogues[] = "locale";

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The installed catalogues: LPTBURN_LOCALEDIR is relative to the folder of the tool's own
// binary unless absolute, so a tool installed under any prefix (or moved there by the
// package, which installs under /usr whatever the build's prefix) finds the catalogue
// installed beside it. A tool run from its build directory, where that folder is none,
// finds the build's, so it speaks the locale there too.
std::string InstalledCatalogues() {
  std::string dir = LPTBURN_LOCALEDIR;
  if (dir.starts_with('/')) return dir;
  std::string self = base::FollowLinks("/proc/self/exe");
  if (self.empty()) return dir;
  std::string installed = base::FolderOf(self) + "/" + dir;
  std::string built = base::FolderOf(self) + "/" + kBuildCatalogues;
  return !IsFolder(installed) && IsFolder(built) ? built : installed;
}

}  // namespace

namespace language {

void Start() {
  setlocale(LC_MESSAGES, "");
  // A catalogue beside a build, for a run before the install; never for a program that
  // runs with more rights than its caller.
  const char* dir = secure_getenv("TEXTDOMAINDIR");
  std::string where = dir != nullptr && *dir != '\0' ? std::string(dir) : InstalledCatalogues();
  bindtextdomain(kDomain, where.c_str());
  bind_textdomain_codeset(kDomain, "UTF-8");
  // The English lines quote the system's reasons (strerror) in English as they always did;
  // with LC_MESSAGES read, the C library would look them up in its own catalogue and put
  // a Slovenian reason into an English line. That folder holds no catalogue of its.
  bindtextdomain("libc", where.c_str());
}

}  // namespace language

std::string Tr(const char* msgid) { return dgettext(kDomain, msgid); }

std::string TrEnN(const char* one, const char* many, uint64_t n) {
  return dngettext(kDomain, one, many, static_cast<unsigned long>(n));
}

std::string Fill(std::string_view text, std::initializer_list<std::string_view> values) {
  std::string out;
  const std::string_view* next = values.begin();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t mark = text.find("%s", pos);
    if (mark == std::string_view::npos || next == values.end()) {
      out += text.substr(pos);
      break;
    }
    out += text.substr(pos, mark - pos);
    out += *next++;
    pos = mark + 2;
  }
  return out;
}
