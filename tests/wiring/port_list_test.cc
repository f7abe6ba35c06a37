// The port listing over machines described by hand: what each problem is called, the one
// line of what to do about it, and when a usable port is there.
#include "wiring/port_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_names.h"

namespace {

using parport::Node;
using parport::Survey;

// With no open error this describes a port the listing calls usable. A non-zero open_error stands
// for the errno of a failed open, so EACCES gives the "Permission denied" line.
Node Port(int number, int open_error = 0) {
  Node n;
  n.path = "/dev/parport" + std::to_string(number);
  n.port = "parport" + std::to_string(number);
  n.known = true;
  n.bases = {0x378, 0x778};
  n.modes = "PCSPP,TRISTATE";
  n.open_error = open_error;
  n.group = "lp";
  return n;
}

// A machine with ppdev loaded, whose kernel knows exactly the ports that have nodes. The names are
// copied out before the vector is moved, since afterwards `nodes` has nothing left to read.
Survey Machine(std::vector<Node> nodes) {
  Survey s;
  s.ppdev_loaded = true;
  for (const Node& n : nodes) s.kernel_ports.push_back(n.port);
  s.nodes = std::move(nodes);
  return s;
}

// One machine, the LPT1 setting it is listed under, and what the listing must then say. The first
// string of a row in kCases initialises the NamedRow base, and the fields here follow in order.
struct Case : NamedRow {
  Survey survey;
  const char* lpt1;  // LPTBURN_LPT1, nullptr for unset
  // Each entry is looked for with a line break after it, so it must reach the end of its line but
  // may leave out the beginning.
  std::vector<std::string> lines;
  bool usable;
};

class PortListTest : public ::testing::TestWithParam<Case> {
 protected:
  // The environment belongs to the whole process, so both settings are fixed for each row,
  // whatever the shell running the test had exported.
  void SetUp() override {
    const Case& c = GetParam();
    if (c.lpt1 != nullptr) {
      setenv("LPTBURN_LPT1", c.lpt1, 1);
    } else {
      // Unset is a case of its own: the listing then falls back to /dev/parport0 and says that
      // this is the default.
      unsetenv("LPTBURN_LPT1");
    }
    // Keeps LPT2 from naming a port. The usable_elsewhere row needs /dev/parport2 to be named by
    // neither setting.
    setenv("LPTBURN_LPT2", "none", 1);
  }
  void TearDown() override {
    unsetenv("LPTBURN_LPT1");
    unsetenv("LPTBURN_LPT2");
  }
};

TEST_P(PortListTest, NamesEachProblemWithWhatToDo) {
  const Case& c = GetParam();
  PortListing listing = ListPorts(c.survey);
  for (const std::string& line : c.lines) {
    EXPECT_NE(listing.text.find(line + "\n"), std::string::npos) << line << "\n" << listing.text;
  }
  EXPECT_EQ(listing.usable, c.usable) << listing.text;
  // Every problem line is followed by its one line of what to do.
  size_t problems = 0, todos = 0;
  // Counts the lines indented by two spaces, split by whether they start with the nine characters
  // "  to do: ". Stepping `at` past the line break just found keeps the search from finding it
  // again. In the held_by_lp row, the line about the driver lp counts as a problem and the rmmod
  // line as its remedy.
  for (size_t at = 0; (at = listing.text.find("\n  ", at)) != std::string::npos; ++at) {
    (listing.text.compare(at + 1, 9, "  to do: ") == 0 ? todos : problems) += 1;
  }
  // More remedies than indented problems are allowed, so a "to do" line may also stand under a
  // line that is not indented.
  EXPECT_GE(todos, problems) << listing.text;
}

// Machine() takes the kernel's ports from the nodes, so parport0 is put in by hand here: a port
// the kernel knows, with no node to open.
Survey WithoutPpdev() {
  Survey s = Machine({});
  s.ppdev_loaded = false;
  s.kernel_ports = {"parport0"};
  return s;
}

// A kernel built without modules, with no parallel port and no ppdev built in.
Survey WithoutModules() {
  Survey s;
  // This alone changes the advice from modprobe to booting another kernel, since nothing can be
  // loaded into this one.
  s.modules = false;
  return s;
}

// The node itself opens without error, so the holder is the only thing that makes the port
// unusable.
Survey HeldByLp() {
  Survey s = Machine({Port(0)});
  s.nodes[0].holders = {"lp"};
  return s;
}

// The same refusal as in the no_group row, but the group file already has the user. The remedy is
// then a new login and no longer usermod.
Survey AddedButNotLoggedInAgain() {
  Survey s = Machine({Port(0, EACCES)});
  s.nodes[0].in_group_file = true;
  return s;
}

// No nodes and no kernel ports, only hardware that cannot serve yet. The card's two ids appear
// joined by a colon in the listing and by a space in the new_id command.
Survey UsbAndPciOnly() {
  Survey s;
  s.ppdev_loaded = true;
  s.usb_printers = {"/dev/usb/lp0"};
  s.unbound_cards = {{"0000:03:00.0", "1c00", "3050"}};
  return s;
}

// The default LPT1 falls on parport0, which may not be opened, while the free parport2 has no
// setting naming it. The listing still counts as usable.
Survey Unmapped() { return Machine({Port(0, EACCES), Port(2)}); }

const Case kCases[] = {
    {"usable",
     Machine({Port(0)}),
     nullptr,
     {"LPT1: /dev/parport0 (LPTBURN_LPT1 unset: the default), usable",
      "/dev/parport0: parport0 at 0x378 (0x778), modes PCSPP,TRISTATE; usable",
      "usable: /dev/parport0"},
     true},
    {"no_group",
     Machine({Port(0, EACCES)}),
     nullptr,
     {"  /dev/parport0: you may not open it (Permission denied); group lp may",
      "  to do: sudo usermod -aG lp \"$USER\", then log in again",
      "no usable port; the lines above say what to do"},
     false},
    {"group_not_yet_in_session",
     AddedButNotLoggedInAgain(),
     nullptr,
     {"  to do: log in again (or run newgrp lp): you were added to group lp after this session "
      "began"},
     false},
    {"held_by_lp",
     HeldByLp(),
     nullptr,
     {"LPT1: /dev/parport0 (LPTBURN_LPT1 unset: the default), not usable (below)",
      "  /dev/parport0: the printer driver lp holds the port",
      "  to do: sudo rmmod lp, and for every boot: echo 'blacklist lp' | sudo tee "
      "/etc/modprobe.d/lptburn.conf"},
     false},
    {"without_ppdev",
     WithoutPpdev(),
     nullptr,
     {"LPT1: /dev/parport0 (LPTBURN_LPT1 unset: the default), which does not exist",
      "ppdev: not loaded, so no port can be opened",
      "  to do: sudo modprobe ppdev, and for every boot: echo ppdev | sudo tee "
      "/etc/modules-load.d/lptburn.conf",
      "parport0: a port the kernel knows, without /dev/parport0"},
     false},
    {"without_modules",
     WithoutModules(),
     "/dev/null",
     {"LPT1: /dev/null (LPTBURN_LPT1), which is no /dev/parportN",
      "  to do: set LPTBURN_LPT1 to the port's node (/dev/parportN), or to none",
      "parport: the kernel knows no parallel port",
      "  to do: this kernel loads no modules: boot one with parport_pc built in "
      "(CONFIG_PARPORT_PC=y) or one that loads modules (a mainboard's port may need enabling in "
      "the firmware setup)",
      "ppdev: not in this kernel, which loads no modules, so no port can be opened",
      "  to do: boot a kernel with ppdev built in (CONFIG_PPDEV=y), or one that loads modules"},
     false},
    {"usb_and_pci",
     UsbAndPciOnly(),
     nullptr,
     {"parport: the kernel knows no parallel port",
      "/dev/usb/lp0: a USB printer adapter; it passes printer data only and cannot drive the "
      "programmer's lines",
      "PCI 0000:03:00.0: a parallel port card (1c00:3050) that no driver has taken",
      "  to do: sudo modprobe parport_pc; if it stays without a driver: echo '1c00 3050' | sudo "
      "tee /sys/bus/pci/drivers/parport_pc/new_id"},
     false},
    {"usable_elsewhere",
     Unmapped(),
     nullptr,
     {"/dev/parport2: parport2 at 0x378 (0x778), modes PCSPP,TRISTATE; usable, but neither LPT1 "
      "nor LPT2 names it",
      "  to do: set LPTBURN_LPT1=/dev/parport2 (or LPTBURN_LPT2)", "usable: /dev/parport2"},
     true},
    {"simulator",
     Survey{},
     "sim:27256:chip.bin",
     {"LPT1: sim:27256:chip.bin, a simulated programmer (LPTBURN_LPT1)",
      "no usable parallel port; the simulator serves"},
     true},
    {"bad_setting",
     Machine({Port(0)}),
     "parport0",
     {"  to do: set LPTBURN_LPT1 to /dev/parportN, none, empty or sim:TYPE:FILE",
      "usable: /dev/parport0"},
     true},
};

// googletest needs the row names to be unique and made of letters, digits and underscores, as they
// become part of the test names.
INSTANTIATE_TEST_SUITE_P(Machines, PortListTest, ::testing::ValuesIn(kCases), RowName());

// The hints put in place what the shipped examples hold: the file each one names in its
// first line, with its one setting.
TEST(PortListHintTest, MatchTheShippedExamples) {
  setenv("LPTBURN_LPT1", "none", 1);
  setenv("LPTBURN_LPT2", "none", 1);
  Survey s = Machine({Port(0, EACCES)});
  // One listing has to bring out both hints: the refused node without a group for the udev rule,
  // and the missing ppdev for the modules-load file.
  s.nodes[0].group.clear();
  s.ppdev_loaded = false;
  std::string text = ListPorts(s).text;
  unsetenv("LPTBURN_LPT1");
  unsetenv("LPTBURN_LPT2");
  for (const char* example : {"udev-60-lptburn.rules", "modules-load.d-lptburn.conf"}) {
    std::ifstream in(std::string(LPTBURN_SOURCE_DIR) + "/doc/examples/" + example);
    std::string header, setting;
    std::getline(in, header);
    // Skips the rest of the leading comment, so that `setting` ends up as the first line without a
    // "#".
    while (std::getline(in, setting) && setting.starts_with("#")) {
    }
    // Cuts out the path between the leading "# " and the first colon: for "# /a/b: c" the colon is
    // at 6, so four characters from 2 give "/a/b". An empty header, as from an example that did
    // not open, makes substr throw and the test fail.
    std::string target = header.substr(2, header.find(':') - 2);
    SCOPED_TRACE(example);
    EXPECT_NE(text.find(target), std::string::npos) << text;
    EXPECT_NE(text.find(setting), std::string::npos) << text;
  }
}

}  // namespace
