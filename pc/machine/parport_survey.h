// What this machine offers as parallel ports, as the kernel shows it: the ppdev nodes and
// the ports behind them (/dev, /proc/sys/dev/parport), USB printer adapters, and PCI
// parallel cards that no driver took (/sys). Nothing here touches a port beyond opening
// its node.
#pragma once

#include <string>
#include <vector>

namespace parport {

// One /dev/parportN and the kernel's port of that number.
struct Node {
  std::string path;  // "/dev/parport0"
  std::string port;  // "parport0"
  bool known = false;
  std::vector<unsigned> bases;  // from base-addr; empty when the port is not known
  std::string modes;            // "PCSPP,TRISTATE,COMPAT,EPP,ECP"
  // The drivers that have registered on the port (lp, another ppdev user): ppdev's
  // exclusive claim fails while any one is there.
  std::vector<std::string> holders;
  int open_error = 0;          // 0: this user opened it
  std::string group;           // the node's group, when that group may read and write it
  bool in_group_file = false;  // the user is named in that group but this session lacks it
};

// A PCI card of the parallel class that no driver has bound.
struct UnboundCard {
  std::string slot;    // "0000:03:00.0"
  std::string vendor;  // four hex digits, as sysfs gives them without 0x
  std::string device;
};

struct Survey {
  bool ppdev_loaded = false;
  // Whether a driver that is missing can be loaded as a module: a kernel built without
  // module support (or with loading switched off) needs it built in.
  bool modules = true;
  std::vector<std::string> kernel_ports;  // "parport0", ... as the kernel lists them
  std::vector<Node> nodes;
  std::vector<std::string> usb_printers;  // "/dev/usb/lp0"
  std::vector<UnboundCard> unbound_cards;
};

Survey Take();

// The single facts of the survey, for a run that explains one missing node.
bool PpdevRegistered();
bool KernelLoadsModules();
// The kernel's ports by name ("parport0", ...), in their number's order.
std::vector<std::string> KernelPorts();

}  // namespace parport
