// File names of a replaced file.
#include "base/paths.h"

#include <limits.h>
#include <unistd.h>

namespace base {

std::string FollowLinks(const std::string& name) {
  constexpr int kMaxHops = 40;  // the kernel's own limit
  std::string path = name;
  for (int hops = 0; hops < kMaxHops; ++hops) {
    char buf[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n < 0) return path;
    std::string target(buf, static_cast<size_t>(n));
    // An empty link leads nowhere the folder's own name would not.
    if (target.empty() || target[0] != '/') {
      size_t slash = path.find_last_of('/');
      if (slash != std::string::npos) target.insert(0, path, 0, slash + 1);
    }
    path = target;
  }
  return {};
}

std::string NumberedName(std::string_view name, uint32_t chip) {
  if (chip <= 1) return std::string(name);
  size_t slash = name.rfind('/');
  size_t base = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  // A dot that starts the name (".rom") is part of it, not an extension.
  if (dot == std::string_view::npos || dot <= base) dot = name.size();
  return std::string(name.substr(0, dot)) + "-" + std::to_string(chip) +
         std::string(name.substr(dot));
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string HiddenNameBeside(const std::string& path) {
  constexpr size_t kAround = 8;  // "." before, ".XXXXXX" after
  std::string folder = FolderOf(path);
  std::string base = BaseOf(path);
  long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
  size_t most = limit > static_cast<long>(kAround) ? static_cast<size_t>(limit) : NAME_MAX;
  if (base.size() + kAround > most) base.resize(most - kAround);
  return folder + "/." + base + ".XXXXXX";
}

}  // namespace base
