// --list-ports, and the hints of a run that finds no node, as a user meets them, on
// machines made up in a mount namespace of the test's own: a /proc/sys/dev/parport,
// /proc/devices, /proc/sys/kernel, /dev and /sys of the case's making, seen by that one
// run, the tool run as user nobody. Needs root for the namespace; skipped,
// saying why, where the machine allows none.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "tests/support/launch.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"

namespace {

// Builds a made-up machine as a tree of plain files in a temporary directory, binds its parts over
// the real kernel paths and checks what chipchk then prints and returns. The fixture's helpers
// only write into that tree; Run starts the script under unshare, which mounts the tree and ends
// by becoming the tool. So a test has to finish its machine before it calls Run. Ppdev has to be
// among those calls: SetUp writes no devices file, and under set -e the script stops at the bind
// that lacks it.
constexpr const char* kUnshare = "/usr/bin/unshare";

// Covers the kernel's views with the case's own, then runs the tool as nobody.
constexpr const char* kCover = R"(set -e
fake=$1; tool=$2; shift 2
mount --bind "$fake/proc_dev" /proc/sys/dev
mount --bind "$fake/proc_kernel" /proc/sys/kernel
mount --bind "$fake/devices" /proc/devices
mount --bind /dev/null "$fake/dev/null"
mount --bind "$fake/dev" /dev
mount --bind "$fake/sys" /sys
exec setpriv --reuid=65534 --regid=65534 --clear-groups "$tool" "$@" </dev/null
)";

class ListPortsTest : public ::testing::Test {
 protected:
  // Lays down what each case shares, or skips the test where the namespace can't be had. No
  // parallel port, node or PCI card exists until the test adds one.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace of its own";
    // The same unshare options as Run uses, around a command that does nothing: being root is not
    // enough where the machine forbids new mount namespaces.
    Launch probe{kUnshare, {"unshare", "--mount", "--propagation", "private", "true"}, {}};
    if (access(kUnshare, X_OK) != 0 || WaitExitCode(Start(probe)) != 0) {
      GTEST_SKIP() << "this machine allows no mount namespace here";
    }
    // The tool runs as uid 65534 and is started by its path in this directory, so others need
    // search permission on it.
    chmod(dir_.path().c_str(), 0755);
    for (const char* d : {"proc_dev/parport", "proc_kernel", "dev/usb", "sys/bus/pci/devices"}) {
      std::filesystem::create_directories(dir_.File(d));
    }
    // The script uses this file as a mount point for the real /dev/null, and a bind mount needs
    // its target to exist.
    Put("dev/null", "", 0644);
    // A kernel that loads modules, unless the case takes the switch away.
    Put("proc_kernel/modules_disabled", "0\n");
    // The run executes this copy, which lies in the directory opened to everyone above, so nobody
    // needs no access to the build directory.
    std::filesystem::copy_file(ToolPath("chipchk"), dir_.File("chipchk"));
    chmod(dir_.File("chipchk").c_str(), 0755);
  }

  // Writes a file of the tree, making its parent directories and replacing earlier content. The
  // mode is set by chmod after the write, so the umask can't narrow it.
  void Put(const std::string& name, const std::string& text, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(dir_.File(name)).parent_path());
    std::ofstream(dir_.File(name)) << text;
    chmod(dir_.File(name).c_str(), mode);
  }

  // Describes port n as the kernel would. The bases are decimal and separated by a tab:
  // "888\t1912" is listed as 0x378 (0x778), and a second base of -1 is left out. No /dev node is
  // made; a test that wants one adds it with Put.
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
    // The link dangles on purpose: its presence marks the card as taken, and its target is never
    // created.
    if (bound)
      std::filesystem::create_directory_symlink("/nowhere/parport_pc", dir_.File(dir + "/driver"));
  }

  // A kernel built without module support has no switch.
  void NoModules() { std::filesystem::remove(dir_.File("proc_kernel/modules_disabled")); }

  // Rewrites the whole devices file, so a later call replaces the earlier state.
  void Ppdev(bool registered) {
    Put("devices", registered
                       ? "Character devices:\n  1 mem\n 99 ppdev\n180 usb\n\nBlock devices:\n"
                       : "Character devices:\n  1 mem\n\nBlock devices:\n");
  }

  ToolResult Run(std::vector<std::string> args, std::map<std::string, std::string> env) {
    // After -c and the script, "sh" becomes $0, the tree $1 and the tool $2; the script shifts
    // those two away, so args reach the tool as "$@".
    std::vector<std::string> argv = {
        "--mount", "--propagation", "private",           "sh", "-c", kCover,
        "sh",      dir_.path(),     dir_.File("chipchk")};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolRun run{"chipchk", argv, std::move(env), std::nullopt};
    // unshare, sh and setpriv each replace themselves by exec, so the exit code seen here is the
    // tool's own once the mounts succeed.
    run.binary = kUnshare;
    return RunTool(run);
  }

  // LPT1 stays unset so that its default is exercised, while LPT2 is switched off.
  ToolResult List() { return Run({"--list-ports"}, {{"LPTBURN_LPT2", "none"}}); }

  TempDir dir_;
};

// Looks for each line on its own from the start of the output, so neither the order nor additional
// lines are checked.
void ExpectLines(const std::string& out, std::initializer_list<const char*> lines) {
  for (const char* line : lines)
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

TEST_F(ListPortsTest, NamesEveryPortAndWhatKeepsItAway) {
  const struct group* lp = getgrnam("lp");
  if (lp == nullptr) GTEST_SKIP() << "no group lp on this machine";
  Ppdev(true);
  KernelPort(0, "888\t1912", "PCSPP,TRISTATE,COMPAT,ECP");
  KernelPort(1, "53264\t53272", "PCSPP,TRISTATE");
  KernelPort(2, "632\t-1", "PCSPP");
  // This entry alone marks the port as held by lp; its node is open to everyone.
  std::filesystem::create_directories(dir_.File("proc_dev/parport/parport2/devices/lp"));
  Put("dev/parport0", "", 0666);
  Put("dev/parport1", "", 0660);
  // With mode 0660 and group lp, the node is closed to the tool, which runs without supplementary
  // groups. The listing must then name the group that may open it.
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
  // Left out because a driver is bound to it; the next card has no driver but isn't of the
  // parallel port class.
  EXPECT_EQ(r.out.find("0000:04:00.0"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("0000:00:02.0"), std::string::npos) << r.out;
}

TEST_F(ListPortsTest, WithoutPpdevNoPortIsUsable) {
  Ppdev(false);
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

// A kernel built without modules gets no modprobe advice, and "below" points only at
// nodes the listing goes on to name.
TEST_F(ListPortsTest, AKernelWithoutModulesIsSaidToBeOne) {
  NoModules();
  Ppdev(false);
  // An existing file, so the setting is rejected for not being a parport node and not for being
  // absent.
  std::string file = dir_.File("chipchk");
  ToolResult r = Run({"--list-ports"}, {{"LPTBURN_LPT1", file}, {"LPTBURN_LPT2", "none"}});
  EXPECT_EQ(r.exit_code, 69) << r.err;
  // Compares the entire output, so a stray line of modprobe advice would fail the test.
  EXPECT_EQ(r.out,
            "LPT1: " + file +
                " (LPTBURN_LPT1), which is no /dev/parportN\n"
                "  to do: set LPTBURN_LPT1 to the port's node (/dev/parportN), or to none\n"
                "LPT2: nothing (LPTBURN_LPT2)\n"
                "parport: the kernel knows no parallel port\n"
                "  to do: this kernel loads no modules: boot one with parport_pc built in "
                "(CONFIG_PARPORT_PC=y) or one that loads modules (a mainboard's port may need "
                "enabling in the firmware setup)\n"
                "ppdev: not in this kernel, which loads no modules, so no port can be opened\n"
                "  to do: boot a kernel with ppdev built in (CONFIG_PPDEV=y), or one that loads "
                "modules\n"
                "no usable port; the lines above say what to do\n");
}

// A run that finds no node says what the kernel lacks: the port itself where ppdev is
// there (-p 2 on a machine with one port), else the module, or a kernel with it built in.
TEST_F(ListPortsTest, AMissingNodeIsExplainedByWhatTheKernelLacks) {
  struct Case {
    const char* name;
    bool ppdev, modules, port0;
    std::vector<std::string> args;
    std::string hint;
  } cases[] = {
      {"-p 2 beside one port",
       true,
       true,
       true,
       {"-p", "2", "27256"},
       "no parallel port: LPT2 is /dev/parport1 (LPTBURN_LPT2), which does not exist; the kernel "
       "has no port parport1 (it has parport0); set LPTBURN_LPT2 to the port's node, or to none"},
      {"no port at all",
       true,
       true,
       false,
       {"-p", "1", "27256"},
       "no parallel port: LPT1 is /dev/parport0 (LPTBURN_LPT1), which does not exist; the kernel "
       "has no port parport0, nor any other; set LPTBURN_LPT1 to the port's node, or to none"},
      {"ppdev not loaded",
       false,
       true,
       true,
       {"-p", "2", "27256"},
       "no parallel port: LPT2 is /dev/parport1 (LPTBURN_LPT2), which does not exist; load the "
       "ppdev module (modprobe ppdev), or set LPTBURN_LPT2 to the port's node"},
      {"a kernel without modules",
       false,
       false,
       false,
       {"-p", "2", "27256"},
       "no parallel port: LPT2 is /dev/parport1 (LPTBURN_LPT2), which does not exist; this kernel "
       "has no ppdev and loads no modules: boot one with ppdev built in (CONFIG_PPDEV=y), or set "
       "LPTBURN_LPT2 to the port's node"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one tree, so the port, its node and the modules switch are reset before
    // each.
    std::filesystem::remove_all(dir_.File("proc_dev/parport/parport0"));
    std::filesystem::remove(dir_.File("dev/parport0"));
    Put("proc_kernel/modules_disabled", "0\n");
    if (!c.modules) NoModules();
    Ppdev(c.ppdev);
    if (c.port0) KernelPort(0, "888\t1912", "PCSPP,TRISTATE");
    // A node appears only when ppdev is there too; "ppdev not loaded" therefore has a kernel port
    // but no node.
    if (c.port0 && c.ppdev) Put("dev/parport0", "", 0666);
    ToolResult r = Run(c.args, {});
    EXPECT_EQ(r.exit_code, 69);
    EXPECT_EQ(r.err, "\r\n" + BannerOf("chipchk") +
                         "Napaka programatorja!\a\r\nchipchk: " + c.hint + "\n");
  }
}

}  // namespace
