// The survey of parallel ports: each fact read from the file the kernel keeps it in.
#include "pc/machine/parport_survey.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <utility>

namespace parport {
namespace {

constexpr const char* kProcPorts = "/proc/sys/dev/parport";
constexpr const char* kPciDevices = "/sys/bus/pci/devices";
constexpr const char* kModulesDisabled = "/proc/sys/kernel/modules_disabled";
// PCI base class 0x07 (communication), subclass 0x01 (parallel), any programming interface.
constexpr unsigned long kParallelClass = 0x0701;

// A small kernel file whole, without its last line end; empty when it cannot be read.
std::string ReadSmall(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[512];
  ssize_t n;
  while (text.size() < 65536 && (n = read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The entries of `dir` (all but the dot entries).
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const struct dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The entries named `prefix` and a number, in the number's order (parport2 before
// parport10).
std::vector<std::string> Numbered(const std::string& dir, std::string_view prefix) {
  std::vector<std::pair<unsigned long, std::string>> found;
  for (const std::string& name : Entries(dir)) {
    std::string_view rest = std::string_view(name).substr(std::min(prefix.size(), name.size()));
    if (!name.starts_with(prefix) || rest.empty() ||
        !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    found.emplace_back(std::strtoul(std::string(rest).c_str(), nullptr, 10), name);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  names.reserve(found.size());
  for (auto& [number, name] : found) names.push_back(std::move(name));
  return names;
}

// The node's group, when its mode lets that group read and write it, and whether the
// user is named in it while this session does not carry it (added, but not logged in
// again since).
void NoteGroup(const struct stat& st, Node& node) {
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return;
  const struct group* g = getgrgid(st.st_gid);
  if (g == nullptr) return;
  node.group = g->gr_name;
  const struct passwd* pw = getpwuid(geteuid());
  if (pw == nullptr || g->gr_mem == nullptr) return;
  bool named = false;
  for (char** m = g->gr_mem; *m != nullptr; ++m)
    named = named || std::string_view(*m) == pw->pw_name;
  if (!named || getegid() == st.st_gid) return;
  std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
  int count = getgroups(static_cast<int>(groups.size()), groups.data());
  groups.resize(static_cast<size_t>(std::max(count, 0)));
  node.in_group_file = std::find(groups.begin(), groups.end(), st.st_gid) == groups.end();
}

Node Look(const std::string& name) {
  Node node;
  node.path = "/dev/" + name;
  node.port = name;
  std::string proc = std::string(kProcPorts) + "/" + name;
  struct stat st;
  node.known = stat(proc.c_str(), &st) == 0;
  std::istringstream bases(ReadSmall(proc + "/base-addr"));
  long base = 0;
  while (bases >> base) {
    if (base > 0) node.bases.push_back(static_cast<unsigned>(base));
  }
  node.modes = ReadSmall(proc + "/modes");
  for (const std::string& device : Entries(proc + "/devices")) {
    if (device != "active") node.holders.push_back(device);
  }
  // Opening is all: ppdev touches the port only when it is claimed.
  int fd = open(node.path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    close(fd);
  } else {
    node.open_error = errno;
  }
  if (stat(node.path.c_str(), &st) == 0) NoteGroup(st, node);
  return node;
}

std::vector<UnboundCard> UnboundParallelCards() {
  std::vector<UnboundCard> cards;
  for (const std::string& slot : Entries(kPciDevices)) {
    std::string dir = std::string(kPciDevices) + "/" + slot;
    std::string cls = ReadSmall(dir + "/class");
    if (cls.empty() || (std::strtoul(cls.c_str(), nullptr, 16) >> 8) != kParallelClass) continue;
    struct stat st;
    if (lstat((dir + "/driver").c_str(), &st) == 0) continue;
    auto id = [&](const char* file) {
      std::string text = ReadSmall(dir + "/" + file);
      return text.starts_with("0x") ? text.substr(2) : text;
    };
    cards.push_back({slot, id("vendor"), id("device")});
  }
  return cards;
}

}  // namespace

bool PpdevRegistered() {
  std::istringstream lines(ReadSmall("/proc/devices"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.ends_with(" ppdev")) return true;
  }
  return false;
}

// The switch exists only in a kernel built with module support, and reads 1 once loading
// has been turned off for the rest of the boot.
bool KernelLoadsModules() { return ReadSmall(kModulesDisabled) == "0"; }

std::vector<std::string> KernelPorts() { return Numbered(kProcPorts, "parport"); }

Survey Take() {
  Survey s;
  s.ppdev_loaded = PpdevRegistered();
  s.modules = KernelLoadsModules();
  s.kernel_ports = KernelPorts();
  for (const std::string& name : Numbered("/dev", "parport")) s.nodes.push_back(Look(name));
  for (const std::string& name : Numbered("/dev/usb", "lp")) {
    s.usb_printers.push_back("/dev/usb/" + name);
  }
  s.unbound_cards = UnboundParallelCards();
  return s;
}

}  // namespace parport
