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

#include "base/shell_word.h"
#include "pc/end/language.h"
#include "wiring/attachments.h"

namespace {

using parport::Node;
using parport::Survey;

constexpr const char* kLoadPortDriver = MsgidEn(
    "sudo modprobe parport_pc (a mainboard's port may need enabling in the firmware setup)");
// A kernel that loads no modules takes no modprobe advice: the driver is built in or not.
constexpr const char* kBuiltInPortDriver = MsgidEn(
    "this kernel loads no modules: boot one with parport_pc built in (CONFIG_PARPORT_PC=y) "
    "or one that loads modules (a mainboard's port may need enabling in the firmware setup)");

// The text comes back untranslated; ListMachine and ListNode pass it through Tr before printing.
const char* PortDriverAdvice(const Survey& s) {
  return s.modules ? kLoadPortDriver : kBuiltInPortDriver;
}

// Gathers the listing in the order it is printed. Both methods filter the finished line first and
// add the newline after, so the filter never sees the line ends that the listing itself needs.
class Lines {
 public:
  // A node's path or a setting's value in a line never reaches the terminal as a control.
  void Line(const std::string& line) { text_ += base::WithoutControls(line) + "\n"; }
  // What to do about the problem the line before names.
  void Do(const std::string& what) {
    text_ += base::WithoutControls(Fill(TrEn("  to do: %s"), {what})) + "\n";
  }
  // Moves the text out, so it is called once, after the last line.
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

std::string Hex(unsigned value) {
  char text[16];
  snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// Each condition that fails is explained elsewhere in the listing: ppdev by ListMachine, a missing
// port by ListNode, a failed open by ExplainAccess and a holder by ExplainHolders. A new condition
// here needs its own explanation there.
bool Usable(const Survey& s, const Node& n) {
  return s.ppdev_loaded && n.known && n.open_error == 0 && n.holders.empty();
}

// realpath fails for a path that does not exist; the path is then compared as it was written.
std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// The node a setting names, by any link to it.
const Node* NodeNamed(const Survey& s, const std::string& path) {
  // Both sides are resolved, so a setting that names a symbolic link to /dev/parport0 finds that
  // node. The result points into the survey's own list and lasts only as long as that does.
  std::string wanted = Resolved(path);
  for (const Node& n : s.nodes) {
    if (Resolved(n.path) == wanted) return &n;
  }
  return nullptr;
}

// Filled by ListPlace for both places before ListMachine reads it. `usable` is set for a simulated
// programmer only; real ports are judged from the survey in ListPorts.
struct Places {
  bool usable = false;
  std::vector<std::string> nodes;  // the nodes LPT1 and LPT2 name
};

void ListPlace(int i, const Survey& s, Lines& out, Places& places) {
  const char* given = getenv(kPlaceVariables[i]);
  // A variable that is set but empty counts as given: it gets no default and ParseAttachment
  // refuses it.
  std::string value = given != nullptr ? given : DefaultAttachment(i);
  std::string variable = kPlaceVariables[i];
  std::string how =
      given != nullptr ? " (" + variable + ")" : Fill(TrEn(" (%s unset: the default)"), {variable});
  std::string head = std::string(kPlaceNames[i]) + ": ";
  Attachment att;
  std::string error;
  // A malformed value ends this place only; the other place and the machine's ports are still
  // listed.
  if (!ParseAttachment(value, att, error)) {
    out.Line(head + variable + ": " + error);
    out.Do(Fill(TrEn("set %s to /dev/parportN, none, empty or sim:TYPE:FILE"), {variable}));
    return;
  }
  switch (att.kind) {
    case Attachment::Kind::kNone:
      out.Line(head + TrEn("nothing") + how);
      return;
    case Attachment::Kind::kEmpty:
      out.Line(head + TrEn("a port with nothing plugged in") + how);
      return;
    case Attachment::Kind::kSim:
      out.Line(head + Fill(TrEn("sim:%s, a simulated programmer"), {att.text}) + how);
      places.usable = true;
      return;
    case Attachment::Kind::kPpdev:
      break;
  }
  const Node* node = NodeNamed(s, att.text);
  struct stat st;
  if (node != nullptr) {
    // Stores the survey's path, not the setting's text, because ListNode looks for its node by
    // exact path and would miss a link's name.
    places.nodes.push_back(node->path);
    out.Line(head + att.text + how +
             (Usable(s, *node) ? TrEn(", usable") : TrEn(", not usable (below)")));
  } else if (stat(att.text.c_str(), &st) != 0) {
    out.Line(head + att.text + how + TrEn(", which does not exist"));
  } else {
    out.Line(head + att.text + how + TrEn(", which is no /dev/parportN"));
    // "Below" only where the listing goes on to name a node.
    out.Do(Fill(s.nodes.empty() ? TrEn("set %s to the port's node (/dev/parportN), or to none")
                                : TrEn("set %s to a /dev/parportN below, or to none"),
                {variable}));
  }
}

// "/dev/parport0: parport0 at 0x378 (0x778), modes ...", or that the kernel has no port
// behind the node.
std::string NodeHeading(const Node& n) {
  std::string line = n.path + ": ";
  if (!n.known) return line + Fill(TrEn("the kernel has no %s behind it"), {n.port});
  line += n.port;
  // The first base follows " at ", the second opens the bracket and later ones follow commas:
  // 0x378, 0x778 and 0x77A give " at 0x378 (0x778, 0x77A)". With a single base no bracket is
  // opened, so none is closed.
  for (size_t k = 0; k < n.bases.size(); ++k) {
    line += k == 0 ? TrEn(" at ") : k == 1 ? " (" : ", ";
    line += Hex(n.bases[k]);
  }
  if (n.bases.size() > 1) line += ")";
  if (!n.modes.empty()) line += Fill(TrEn(", modes %s"), {n.modes});
  return line;
}

void ExplainAccess(const Node& n, Lines& out) {
  if (n.open_error == 0) return;
  // EACCES and EPERM are matters of permission, which the group advice further down can settle.
  // Other errors get the system's own text and a pointer to the kernel log.
  if (n.open_error != EACCES && n.open_error != EPERM) {
    out.Line(Fill(TrEn("  %s: it does not open (%s)"), {n.path, std::strerror(n.open_error)}));
    out.Do(Fill(TrEn("dmesg may say what the kernel saw of %s"), {n.port}));
    return;
  }
  std::string reason = std::strerror(n.open_error);
  out.Line(n.group.empty() ? Fill(TrEn("  %s: you may not open it (%s)"), {n.path, reason})
                           : Fill(TrEn("  %s: you may not open it (%s); group %s may"),
                                  {n.path, reason, n.group}));
  // Tested before the group's name, as adding the user again would change nothing: the group file
  // already has them, and only this session's groups are out of date.
  if (n.in_group_file) {
    out.Do(Fill(TrEn("log in again (or run newgrp %s): you were added to group %s after this "
                     "session began"),
                {n.group, n.group}));
  } else if (!n.group.empty()) {
    out.Do(Fill(TrEn("sudo usermod -aG %s \"$USER\", then log in again"), {n.group}));
  } else {
    out.Do(TrEn(
        "give the nodes to group lp: the line SUBSYSTEM==\"ppdev\", KERNEL==\"parport[0-9]*\", "
        "GROUP=\"lp\", MODE=\"0660\" in /etc/udev/rules.d/60-lptburn.rules, then sudo "
        "udevadm trigger"));
  }
}

// The lp driver is kept apart from the other holders because it is a kernel module, to be unloaded
// and kept from loading, while a program has only to be ended. With holders "lp", "a" and "b" the
// listing gets one problem line for lp and one for "a, b", each with its advice.
void ExplainHolders(const Node& n, Lines& out) {
  std::string others;
  for (const std::string& h : n.holders) {
    if (h == "lp") {
      out.Line(Fill(TrEn("  %s: the printer driver lp holds the port"), {n.path}));
      out.Do(
          TrEn("sudo rmmod lp, and for every boot: echo 'blacklist lp' | sudo tee "
               "/etc/modprobe.d/lptburn.conf"));
    } else {
      others += (others.empty() ? "" : ", ") + h;
    }
  }
  if (others.empty()) return;
  out.Line(Fill(TrEn("  %s: in use by %s"), {n.path, others}));
  out.Do(Fill(TrEn("fuser -v %s names the program that has it open; end it"), {n.path}));
}

// A usable node gets one line, plus advice if neither place names it. Another node may have
// several problems, and each is explained in turn. Where a missing ppdev is the only one, just the
// heading appears, since ListMachine has already reported ppdev above.
void ListNode(const Survey& s, const Node& n, const Places& places, Lines& out) {
  std::string line = NodeHeading(n);
  bool mapped = std::find(places.nodes.begin(), places.nodes.end(), n.path) != places.nodes.end();
  if (Usable(s, n)) {
    out.Line(line +
             (mapped ? TrEn("; usable") : TrEn("; usable, but neither LPT1 nor LPT2 names it")));
    if (!mapped) out.Do(Fill(TrEn("set LPTBURN_LPT1=%s (or LPTBURN_LPT2)"), {n.path}));
    return;
  }
  out.Line(line);
  if (!n.known) {
    out.Line(Fill(TrEn("  %s: no port behind the node"), {n.path}));
    out.Do(Tr(PortDriverAdvice(s)));
  }
  ExplainAccess(n, out);
  ExplainHolders(n, out);
}

// The order matters to the wording: the ppdev line comes before the ports because their advice
// refers to it as "above", and the nodes come after the places, which refer to them as "below".
void ListMachine(const Survey& s, const Places& places, Lines& out) {
  // No return here: nodes, USB adapters and cards without a driver are still worth listing when
  // the kernel knows no port.
  if (s.kernel_ports.empty()) {
    out.Line(TrEn("parport: the kernel knows no parallel port"));
    out.Do(Tr(PortDriverAdvice(s)));
  }
  if (s.ppdev_loaded) {
    out.Line(TrEn("ppdev: loaded"));
  } else if (s.modules) {
    out.Line(TrEn("ppdev: not loaded, so no port can be opened"));
    out.Do(
        TrEn("sudo modprobe ppdev, and for every boot: echo ppdev | sudo tee "
             "/etc/modules-load.d/lptburn.conf"));
  } else {
    out.Line(TrEn("ppdev: not in this kernel, which loads no modules, so no port can be opened"));
    out.Do(TrEn("boot a kernel with ppdev built in (CONFIG_PPDEV=y), or one that loads modules"));
  }
  for (const Node& n : s.nodes) ListNode(s, n, places, out);
  for (const std::string& port : s.kernel_ports) {
    // A node counts only if the kernel has a port behind it.
    bool noded = std::any_of(s.nodes.begin(), s.nodes.end(),
                             [&](const Node& n) { return n.port == port && n.known; });
    if (noded) continue;
    out.Line(Fill(TrEn("%s: a port the kernel knows, without /dev/%s"), {port, port}));
    // ppdev provides the device that udev makes a node for, so asking udev again helps only once
    // ppdev is loaded. Otherwise the advice leads back to the ppdev line above.
    out.Do(s.ppdev_loaded ? TrEn("sudo udevadm trigger makes the node")
           : s.modules    ? TrEn("load ppdev (above)")
                          : TrEn("a kernel with ppdev (above) makes the node"));
  }
  for (const std::string& usb : s.usb_printers) {
    out.Line(
        Fill(TrEn("%s: a USB printer adapter; it passes printer data only and cannot drive the "
                  "programmer's lines"),
             {usb}));
    out.Do(TrEn("use the mainboard's parallel port or a PCI or PCIe parallel card"));
  }
  for (const parport::UnboundCard& c : s.unbound_cards) {
    out.Line(Fill(TrEn("PCI %s: a parallel port card (%s:%s) that no driver has taken"),
                  {c.slot, c.vendor, c.device}));
    // new_id takes the two IDs separated by a space, unlike the vendor:device form in the line
    // before.
    out.Do(Fill(TrEn("sudo modprobe parport_pc; if it stays without a driver: echo '%s %s' | sudo "
                     "tee /sys/bus/pci/drivers/parport_pc/new_id"),
                {c.vendor, c.device}));
  }
}

}  // namespace

// Both places are listed first, because ListMachine needs the nodes they name to tell which usable
// ports are unmapped. The verdict comes last and is drawn from the survey again, not from the
// lines already written.
PortListing ListPorts(const Survey& survey) {
  Lines out;
  Places places;
  for (int i = 0; i < 2; ++i) ListPlace(i, survey, out, places);
  ListMachine(survey, places, out);
  PortListing listing;
  std::vector<std::string> usable;
  for (const Node& n : survey.nodes) {
    // Counts a usable node even if neither LPT1 nor LPT2 names it; its own line in the listing
    // says so.
    if (Usable(survey, n)) usable.push_back(n.path);
  }
  listing.usable = places.usable || !usable.empty();
  // Real ports decide the wording. With a simulated programmer and no usable node,
  // `listing.usable` is true while the verdict still says that there is no usable parallel port;
  // with one usable node, the verdict names that node and leaves the simulator out.
  if (usable.empty()) {
    out.Line(places.usable ? TrEn("no usable parallel port; the simulator serves")
                           : TrEn("no usable port; the lines above say what to do"));
  } else {
    std::string names;
    for (const std::string& u : usable) names += (names.empty() ? "" : ", ") + u;
    out.Line(Fill(TrEn("usable: %s"), {names}));
  }
  listing.text = out.Take();
  return listing;
}
