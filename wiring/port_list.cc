// The port listing: the places first, then the machine's ports, the ways to fix what
// keeps each one away, and a verdict.
#include "wiring/port_list.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "wiring/attachments.h"

namespace {

using parport::Node;
using parport::Survey;

constexpr const char* kLoadPortDriver =
    "sudo modprobe parport_pc (a mainboard's port may need enabling in the firmware setup)";

class Lines {
 public:
  void Line(const std::string& line) { text_ += line + "\n"; }
  // What to do about the problem the line before names.
  void Do(const std::string& what) { text_ += "  to do: " + what + "\n"; }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

std::string Hex(unsigned value) {
  char text[16];
  snprintf(text, sizeof text, "0x%X", value);
  return text;
}

bool Usable(const Survey& s, const Node& n) {
  return s.ppdev_loaded && n.known && n.open_error == 0 && n.holders.empty();
}

std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// The node a setting names, by any link to it.
const Node* NodeNamed(const Survey& s, const std::string& path) {
  std::string wanted = Resolved(path);
  for (const Node& n : s.nodes) {
    if (Resolved(n.path) == wanted) return &n;
  }
  return nullptr;
}

struct Places {
  bool usable = false;
  std::vector<std::string> nodes;  // the nodes LPT1 and LPT2 name
};

void ListPlace(int i, const Survey& s, Lines& out, Places& places) {
  const char* given = getenv(kPlaceVariables[i]);
  std::string value = given != nullptr ? given : DefaultAttachment(i);
  std::string variable = kPlaceVariables[i];
  std::string how =
      given != nullptr ? " (" + variable + ")" : " (" + variable + " unset: the default)";
  std::string head = std::string(kPlaceNames[i]) + ": ";
  Attachment att;
  std::string error;
  if (!ParseAttachment(value, att, error)) {
    out.Line(head + variable + ": " + error);
    out.Do("set " + variable + " to /dev/parportN, none, empty or sim:TYPE:FILE");
    return;
  }
  switch (att.kind) {
    case Attachment::Kind::kNone:
      out.Line(head + "nothing" + how);
      return;
    case Attachment::Kind::kEmpty:
      out.Line(head + "a port with nothing plugged in" + how);
      return;
    case Attachment::Kind::kSim:
      out.Line(head + "sim:" + att.text + ", a simulated programmer" + how);
      places.usable = true;
      return;
    case Attachment::Kind::kPpdev:
      break;
  }
  const Node* node = NodeNamed(s, att.text);
  struct stat st;
  if (node != nullptr) {
    places.nodes.push_back(node->path);
    out.Line(head + att.text + how + (Usable(s, *node) ? ", usable" : ", not usable (below)"));
  } else if (stat(att.text.c_str(), &st) != 0) {
    out.Line(head + att.text + how + ", which does not exist");
  } else {
    out.Line(head + att.text + how + ", which is no /dev/parportN");
    out.Do("set " + variable + " to a /dev/parportN below, or to none");
  }
}

// "/dev/parport0: parport0 at 0x378 (0x778), modes ...", or that the kernel has no port
// behind the node.
std::string NodeHeading(const Node& n) {
  std::string line = n.path + ": ";
  if (!n.known) return line + "the kernel has no " + n.port + " behind it";
  line += n.port;
  for (size_t k = 0; k < n.bases.size(); ++k) {
    line += k == 0 ? " at " : k == 1 ? " (" : ", ";
    line += Hex(n.bases[k]);
  }
  if (n.bases.size() > 1) line += ")";
  if (!n.modes.empty()) line += ", modes " + n.modes;
  return line;
}

void ExplainAccess(const Node& n, Lines& out) {
  if (n.open_error == 0) return;
  if (n.open_error != EACCES && n.open_error != EPERM) {
    out.Line("  " + n.path + ": it does not open (" + std::strerror(n.open_error) + ")");
    out.Do("dmesg may say what the kernel saw of " + n.port);
    return;
  }
  out.Line("  " + n.path + ": you may not open it (" + std::strerror(n.open_error) + ")" +
           (n.group.empty() ? "" : "; group " + n.group + " may"));
  if (n.in_group_file) {
    out.Do("log in again (or run newgrp " + n.group + "): you were added to group " + n.group +
           " after this session began");
  } else if (!n.group.empty()) {
    out.Do("sudo usermod -aG " + n.group + " \"$USER\", then log in again");
  } else {
    out.Do(
        "give the nodes to group lp: the line SUBSYSTEM==\"ppdev\", KERNEL==\"parport[0-9]*\", "
        "GROUP=\"lp\", MODE=\"0660\" in /etc/udev/rules.d/60-lptburn.rules, then sudo "
        "udevadm trigger");
  }
}

void ExplainHolders(const Node& n, Lines& out) {
  std::string others;
  for (const std::string& h : n.holders) {
    if (h == "lp") {
      out.Line("  " + n.path + ": the printer driver lp holds the port");
      out.Do(
          "sudo rmmod lp, and for every boot: echo 'blacklist lp' | sudo tee "
          "/etc/modprobe.d/lptburn.conf");
    } else {
      others += (others.empty() ? "" : ", ") + h;
    }
  }
  if (others.empty()) return;
  out.Line("  " + n.path + ": in use by " + others);
  out.Do("fuser -v " + n.path + " names the program that has it open; end it");
}

void ListNode(const Survey& s, const Node& n, const Places& places, Lines& out) {
  std::string line = NodeHeading(n);
  bool mapped = std::find(places.nodes.begin(), places.nodes.end(), n.path) != places.nodes.end();
  if (Usable(s, n)) {
    out.Line(line + (mapped ? "; usable" : "; usable, but neither LPT1 nor LPT2 names it"));
    if (!mapped) out.Do("set LPTBURN_LPT1=" + n.path + " (or LPTBURN_LPT2)");
    return;
  }
  out.Line(line);
  if (!n.known) {
    out.Line("  " + n.path + ": no port behind the node");
    out.Do(kLoadPortDriver);
  }
  ExplainAccess(n, out);
  ExplainHolders(n, out);
}

void ListMachine(const Survey& s, const Places& places, Lines& out) {
  if (s.kernel_ports.empty()) {
    out.Line("parport: the kernel knows no parallel port");
    out.Do(kLoadPortDriver);
  }
  if (s.ppdev_loaded) {
    out.Line("ppdev: loaded");
  } else {
    out.Line("ppdev: not loaded, so no port can be opened");
    out.Do(
        "sudo modprobe ppdev, and for every boot: echo ppdev | sudo tee "
        "/etc/modules-load.d/lptburn.conf");
  }
  for (const Node& n : s.nodes) ListNode(s, n, places, out);
  for (const std::string& port : s.kernel_ports) {
    bool noded = std::any_of(s.nodes.begin(), s.nodes.end(),
                             [&](const Node& n) { return n.port == port && n.known; });
    if (noded) continue;
    std::string line = port + ": a port the kernel knows, without /dev/";
    line += port;
    out.Line(line);
    out.Do(s.ppdev_loaded ? "sudo udevadm trigger makes the node" : "load ppdev (above)");
  }
  for (const std::string& usb : s.usb_printers) {
    out.Line(usb +
             ": a USB printer adapter; it passes printer data only and cannot drive the "
             "programmer's lines");
    out.Do("use the mainboard's parallel port or a PCI or PCIe parallel card");
  }
  for (const parport::UnboundCard& c : s.unbound_cards) {
    out.Line("PCI " + c.slot + ": a parallel port card (" + c.vendor + ":" + c.device +
             ") that no driver has taken");
    out.Do("sudo modprobe parport_pc; if it stays without a driver: echo '" + c.vendor + " " +
           c.device + "' | sudo tee /sys/bus/pci/drivers/parport_pc/new_id");
  }
}

}  // namespace

PortListing ListPorts(const Survey& survey) {
  Lines out;
  Places places;
  for (int i = 0; i < 2; ++i) ListPlace(i, survey, out, places);
  ListMachine(survey, places, out);
  PortListing listing;
  std::vector<std::string> usable;
  for (const Node& n : survey.nodes) {
    if (Usable(survey, n)) usable.push_back(n.path);
  }
  listing.usable = places.usable || !usable.empty();
  if (usable.empty()) {
    out.Line(places.usable ? "no usable parallel port; the simulator serves"
                           : "no usable port; the lines above say what to do");
  } else {
    std::string names;
    for (const std::string& u : usable) names += (names.empty() ? "" : ", ") + u;
    out.Line("usable: " + names);
  }
  listing.text = out.Take();
  return listing;
}
