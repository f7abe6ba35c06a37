// --list-ports as a user runs it, on machines made up in a mount namespace of the test's
// own: a /proc/sys/dev/parport, /proc/devices, /dev and /sys of the case's making, seen by
// that one run, the tool run as user nobody. Needs root for the namespace; skipped,
// saying why, where the machine allows none.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/launch.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"

namespace {

constexpr const char* kUnshare = "/usr/bin/unshare";

// Covers the kernel's views with the case's own, then runs the tool as nobody.
constexpr const char* kCover = R"(set -e
fake=$1; tool=$2
mount --bind "$fake/proc_dev" /proc/sys/dev
mount --bind "$fake/devices" /proc/devices
mount --bind /dev/null "$fake/dev/null"
mount --bind "$fake/dev" /dev
mount --bind "$fake/sys" /sys
exec setpriv --reuid=65534 --regid=65534 --clear-groups "$tool" --list-ports
)";

class ListPortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace of its own";
    Launch probe{kUnshare, {"unshare", "--mount", "--propagation", "private", "true"}, {}};
    if (access(kUnshare, X_OK) != 0 || WaitExitCode(Start(probe)) != 0) {
      GTEST_SKIP() << "this machine allows no mount namespace here";
    }
    chmod(dir_.path().c_str(), 0755);
    for (const char* d : {"proc_dev/parport", "dev/usb", "sys/bus/pci/devices"}) {
      std::filesystem::create_directories(dir_.File(d));
    }
    Put("dev/null", "", 0644);
    std::filesystem::copy_file(ToolPath("chipchk"), dir_.File("chipchk"));
    chmod(dir_.File("chipchk").c_str(), 0755);
  }

  void Put(const std::string& name, const std::string& text, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(dir_.File(name)).parent_path());
    std::ofstream(dir_.File(name)) << text;
    chmod(dir_.File(name).c_str(), mode);
  }

  void KernelPort(int n, const std::string& bases, const std::string& modes) {
    std::string dir = "proc_dev/parport/parport" + std::to_string(n);
    Put(dir + "/base-addr", bases + "\n");
    Put(dir + "/modes", modes + "\n");
    Put(dir + "/devices/active", "none\n");
  }

  void PciDevice(const std::string& slot, const std::string& cls, bool bound) {
    std::string dir = "sys/bus/pci/devices/" + slot;
    Put(dir + "/class", cls + "\n");
    Put(dir + "/vendor", "0x1c00\n");
    Put(dir + "/device", "0x3050\n");
    if (bound)
      std::filesystem::create_directory_symlink("/nowhere/parport_pc", dir_.File(dir + "/driver"));
  }

  ToolResult List() {
    ToolRun run{"chipchk",
                {"--mount", "--propagation", "private", "sh", "-c", kCover, "sh", dir_.path(),
                 dir_.File("chipchk")},
                {{"LPTBURN_LPT2", "none"}},
                std::nullopt};
    run.binary = kUnshare;
    return RunTool(run);
  }

  TempDir dir_;
};

void ExpectLines(const std::string& out, std::initializer_list<const char*> lines) {
  for (const char* line : lines)
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

TEST_F(ListPortsTest, NamesEveryPortAndWhatKeepsItAway) {
  const struct group* lp = getgrnam("lp");
  if (lp == nullptr) GTEST_SKIP() << "no group lp on this machine";
  Put("devices", "Character devices:\n  1 mem\n 99 ppdev\n180 usb\n\nBlock devices:\n");
  KernelPort(0, "888\t1912", "PCSPP,TRISTATE,COMPAT,ECP");
  KernelPort(1, "53264\t53272", "PCSPP,TRISTATE");
  KernelPort(2, "632\t-1", "PCSPP");
  std::filesystem::create_directories(dir_.File("proc_dev/parport/parport2/devices/lp"));
  Put("dev/parport0", "", 0666);
  Put("dev/parport1", "", 0660);
  ASSERT_EQ(chown(dir_.File("dev/parport1").c_str(), 0, lp->gr_gid), 0);
  Put("dev/parport2", "", 0666);
  Put("dev/usb/lp0", "", 0660);
  PciDevice("0000:03:00.0", "0x070103", false);
  PciDevice("0000:04:00.0", "0x070100", true);
  PciDevice("0000:00:02.0", "0x030000", false);
  ToolResult r = List();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ExpectLines(
      r.out,
      {
          "LPT1: /dev/parport0 (LPTBURN_LPT1 unset: the default), usable\n",
          "ppdev: loaded\n",
          "/dev/parport0: parport0 at 0x378 (0x778), modes PCSPP,TRISTATE,COMPAT,ECP; usable\n",
          "/dev/parport1: parport1 at 0xD010 (0xD018), modes PCSPP,TRISTATE\n",
          "  /dev/parport1: you may not open it (Permission denied); group lp may\n",
          "/dev/parport2: parport2 at 0x278, modes PCSPP\n",
          "  /dev/parport2: the printer driver lp holds the port\n",
          "/dev/usb/lp0: a USB printer adapter;",
          "PCI 0000:03:00.0: a parallel port card (1c00:3050) that no driver has taken\n",
          "usable: /dev/parport0\n",
      });
  EXPECT_EQ(r.out.find("0000:04:00.0"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("0000:00:02.0"), std::string::npos) << r.out;
}

TEST_F(ListPortsTest, WithoutPpdevNoPortIsUsable) {
  Put("devices", "Character devices:\n  1 mem\n\nBlock devices:\n");
  KernelPort(0, "888\t1912", "PCSPP,TRISTATE");
  ToolResult r = List();
  EXPECT_EQ(r.exit_code, 69) << r.err;
  ExpectLines(r.out,
              {
                  "LPT1: /dev/parport0 (LPTBURN_LPT1 unset: the default), which does not exist\n",
                  "ppdev: not loaded, so no port can be opened\n",
                  "parport0: a port the kernel knows, without /dev/parport0\n",
                  "no usable port; the lines above say what to do\n",
              });
}

}  // namespace
