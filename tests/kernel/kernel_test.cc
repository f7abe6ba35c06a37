// The tools over Debian's own kernel: its parport, parport_pc, ppdev and lp, booted under
// QEMU (TCG) from an initramfs of the build's tools. The driver path is a table of steps in
// one boot, each with its exact output and exit code; then a whole chip goes through guest
// kernel, QEMU's pass-through port and the ppdev emulator preloaded into QEMU, with the
// simulator behind it on the host, where the voltage is read. Skipped, saying why, where
// qemu or the kernel cannot be had.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/kernel/guest.h"
#include "tests/ppdev_emu/emu_state.h"
#include "tests/support/launch.h"
#include "tests/support/test_names.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"

namespace {

// A line of figures, on the test's output and in the stage's report, which scripts/test
// --kernel shows after the run (ctest keeps a passing test's output to itself).
// A line without the test's name is said once for the stage (why it was skipped).
void Report(const std::string& line, bool named = true) {
  std::printf("[ kernel   ] %s\n", line.c_str());
  std::string dir = std::string(LPTBURN_BUILD_DIR) + "/kernel";
  std::filesystem::create_directories(dir);
  std::ofstream out(dir + "/report", std::ios::app);
  if (named) out << ::testing::UnitTest::GetInstance()->current_test_info()->name() << ": ";
  out << line << "\n";
}

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing = KernelStageMissing();
    if (missing.empty()) return;
    if (!missing.starts_with("skipped: ")) FAIL() << missing;
    Report(missing, false);
    GTEST_SKIP() << missing;
  }

  // The guest's report of every step, after a boot that ran its case to the end.
  GuestRun BootChecked(const GuestBoot& boot) {
    GuestRun run = Boot(boot, dir_.path());
    EXPECT_TRUE(run.booted) << run.console;
    for (const GuestStep& step : boot.steps) {
      EXPECT_TRUE(run.steps.contains(step.name)) << step.name << "\n" << run.console;
    }
    char line[80];
    std::snprintf(line, sizeof line, "boot of %zu steps: %.1f s", boot.steps.size(), run.wall_s);
    Report(line);
    return run;
  }

  TempDir dir_;
};

std::string NoProgrammer(const std::string& tool) {
  return "\r\n" + BannerOf(tool) + "Napaka programatorja!\a\r\n";
}

// The second place's default node, which QEMU's one port leaves without a port.
std::string NoSecondPort(const std::string& tool) {
  return tool +
         ": no parallel port: LPT2 is /dev/parport1 (LPTBURN_LPT2), which does not exist; the "
         "kernel has no port parport1 (it has parport0); set LPTBURN_LPT2 to the port's node, "
         "or to none\n";
}

std::string NothingAnswered(const std::string& tool) {
  return tool +
         ": LPT1 (/dev/parport0): no programmer answered there; is the programmer switched on, "
         "and its cable plugged in at both ends?\n";
}

const std::string kNeitherPlace =
    "LPT1: /dev/parport0 (LPTBURN_LPT1 unset: the default), which does not exist\n"
    "LPT2: /dev/parport1 (LPTBURN_LPT2 unset: the default), which does not exist\n";
const std::string kSecondMissing =
    "LPT2: /dev/parport1 (LPTBURN_LPT2 unset: the default), which does not exist\n";
const std::string kLoadPpdev =
    "ppdev: not loaded, so no port can be opened\n"
    "  to do: sudo modprobe ppdev, and for every boot: echo ppdev | sudo tee "
    "/etc/modules-load.d/lptburn.conf\n";
const std::string kPort0 = "/dev/parport0: parport0 at 0x378, modes PCSPP,TRISTATE";
const std::string kUsable = "LPT1: /dev/parport0 (LPTBURN_LPT1 unset: the default), usable\n" +
                            kSecondMissing + "ppdev: loaded\n" + kPort0 +
                            "; usable\nusable: /dev/parport0\n";
const std::string kNoUsablePort = "no usable port; the lines above say what to do\n";

struct DriverRow {
  GuestStep step;
  int exit_code;
  std::string out{}, err{}, check{};
};

// The port with nothing behind it, one step of the driver's at a time: modules loaded in
// turn, the node's mode and group changed, lp loaded last, and module loading switched
// off at the end.
TEST_F(KernelTest, EachStepOfTheDriverPathIsToldAsItIs) {
  const std::string list = "chipchk --list-ports";
  const DriverRow rows[] = {
      {{"no driver", "", "root", list},
       69,
       kNeitherPlace +
           "parport: the kernel knows no parallel port\n"
           "  to do: sudo modprobe parport_pc (a mainboard's port may need enabling in the "
           "firmware setup)\n" +
           kLoadPpdev + kNoUsablePort},
      {{"parport_pc alone", "modules parport parport_pc", "root", list},
       69,
       kNeitherPlace + kLoadPpdev +
           "parport0: a port the kernel knows, without /dev/parport0\n"
           "  to do: load ppdev (above)\n" +
           kNoUsablePort},
      {{"chipchk without ppdev", "", "root", "chipchk 27256"},
       69,
       "",
       NoProgrammer("chipchk") +
           "chipchk: no parallel port: LPT1 is /dev/parport0 (LPTBURN_LPT1) and LPT2 is "
           "/dev/parport1 (LPTBURN_LPT2), neither exists; load the ppdev module (modprobe "
           "ppdev), or set LPTBURN_LPT1 to the port's node\n"},
      {{"ppdev", "modules ppdev", "root", list}, 0, kUsable},
      {{"chipchk, nothing behind the port", "", "root", "chipchk 27256"},
       69,
       "",
       NoProgrammer("chipchk") + NothingAnswered("chipchk") + NoSecondPort("chipchk")},
      {{"chipget, nothing behind the port", "", "root", "chipget dump.bin 27256",
        "ls dump.bin* 2>/dev/null"},
       69,
       "",
       NoProgrammer("chipget") + NothingAnswered("chipget") + NoSecondPort("chipget")},
      // A real port runs the real clock, and root has the kernel's real-time priority.
      {{"chipput, nothing behind the port", "", "root", "chipput /img.bin 27256"},
       69,
       "",
       "chipput: clock: real-time priority 50 from the kernel\n" + NoProgrammer("chipput") +
           NothingAnswered("chipput") + NoSecondPort("chipput")},
      {{"-p 2 without a second port", "", "root", "chipchk -p 2 27256"},
       69,
       "",
       NoProgrammer("chipchk") + NoSecondPort("chipchk")},
      {{"a user outside group lp", "", "maker", list},
       69,
       "LPT1: /dev/parport0 (LPTBURN_LPT1 unset: the default), not usable (below)\n" +
           kSecondMissing + "ppdev: loaded\n" + kPort0 +
           "\n"
           "  /dev/parport0: you may not open it (Permission denied)\n"
           "  to do: give the nodes to group lp: the line SUBSYSTEM==\"ppdev\", "
           "KERNEL==\"parport[0-9]*\", GROUP=\"lp\", MODE=\"0660\" in "
           "/etc/udev/rules.d/60-lptburn.rules, then sudo udevadm trigger\n" +
           kNoUsablePort},
      {{"chipchk outside group lp", "", "maker", "chipchk 27256"},
       69,
       "",
       NoProgrammer("chipchk") +
           "chipchk: /dev/parport0: Permission denied; add your user to group lp (then log in "
           "again), or check the node's mode\n" +
           NoSecondPort("chipchk")},
      {{"the node given to group lp", "chgrp lp /dev/parport0; chmod 0660 /dev/parport0", "maker",
        list},
       69,
       "LPT1: /dev/parport0 (LPTBURN_LPT1 unset: the default), not usable (below)\n" +
           kSecondMissing + "ppdev: loaded\n" + kPort0 +
           "\n"
           "  /dev/parport0: you may not open it (Permission denied); group lp may\n"
           "  to do: sudo usermod -aG lp \"$USER\", then log in again\n" +
           kNoUsablePort},
      {{"a user in group lp", "sed -i 's/^lp:x:7:$/lp:x:7:maker/' /etc/group", "maker", list},
       0,
       kUsable},
      {{"chipchk in group lp", "", "maker", "chipchk 27256"},
       69,
       "",
       NoProgrammer("chipchk") + NothingAnswered("chipchk") + NoSecondPort("chipchk")},
      // The listing still finds the machine's own port usable.
      {{"a node that is no parallel port", "", "root", "LPTBURN_LPT1=/dev/null " + list},
       0,
       "LPT1: /dev/null (LPTBURN_LPT1), which is no /dev/parportN\n"
       "  to do: set LPTBURN_LPT1 to a /dev/parportN below, or to none\n" +
           kSecondMissing + "ppdev: loaded\n" + kPort0 +
           "; usable, but neither LPT1 nor LPT2 names it\n"
           "  to do: set LPTBURN_LPT1=/dev/parport0 (or LPTBURN_LPT2)\n"
           "usable: /dev/parport0\n"},
      {{"chipchk on a node that is no parallel port", "", "root",
        "LPTBURN_LPT1=/dev/null chipchk 27256"},
       69,
       "",
       NoProgrammer("chipchk") +
           "chipchk: LPT1 (LPTBURN_LPT1): /dev/null is not a parallel port node (Inappropriate "
           "ioctl for device); set LPTBURN_LPT1 to the port's node (/dev/parportN), or to none\n" +
           NoSecondPort("chipchk")},
      {{"lp holding the port", "modules lp", "root", list},
       69,
       "LPT1: /dev/parport0 (LPTBURN_LPT1 unset: the default), not usable (below)\n" +
           kSecondMissing + "ppdev: loaded\n" + kPort0 +
           "\n"
           "  /dev/parport0: the printer driver lp holds the port\n"
           "  to do: sudo rmmod lp, and for every boot: echo 'blacklist lp' | sudo tee "
           "/etc/modprobe.d/lptburn.conf\n" +
           kNoUsablePort},
      {{"chipchk beside lp", "", "root", "chipchk 27256"},
       69,
       "",
       NoProgrammer("chipchk") +
           "chipchk: /dev/parport0: another driver holds the port (No such device or address); "
           "unload it (rmmod lp) or blacklist it\n" +
           NoSecondPort("chipchk")},
      {{"a kernel that loads no modules",
        "rmmod lp ppdev parport_pc parport; echo 1 >/proc/sys/kernel/modules_disabled", "root",
        list},
       69,
       kNeitherPlace +
           "parport: the kernel knows no parallel port\n"
           "  to do: this kernel loads no modules: boot one with parport_pc built in "
           "(CONFIG_PARPORT_PC=y) or one that loads modules (a mainboard's port may need "
           "enabling in the firmware setup)\n"
           "ppdev: not in this kernel, which loads no modules, so no port can be opened\n"
           "  to do: boot a kernel with ppdev built in (CONFIG_PPDEV=y), or one that loads "
           "modules\n" +
           kNoUsablePort},
      {{"-p 2 on a kernel that loads no modules", "", "root", "chipchk -p 2 27256"},
       69,
       "",
       NoProgrammer("chipchk") +
           "chipchk: no parallel port: LPT2 is /dev/parport1 (LPTBURN_LPT2), which does not "
           "exist; this kernel has no ppdev and loads no modules: boot one with ppdev built in "
           "(CONFIG_PPDEV=y), or set LPTBURN_LPT2 to the port's node\n"},
  };
  GuestBoot boot;
  for (const DriverRow& row : rows) boot.steps.push_back(row.step);
  boot.files["img.bin"] = FixtureBytes(32768);
  GuestRun run = BootChecked(boot);
  for (const DriverRow& row : rows) {
    SCOPED_TRACE(row.step.name);
    const StepReport& r = run.steps[row.step.name];
    EXPECT_EQ(r.exit_code, row.exit_code) << r.out << r.err;
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.check, row.check);
  }
}

// The host's side of the pass-through port: the emulator's live state, which outlives QEMU.
class HostPort {
 public:
  explicit HostPort(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    void* p = mmap(nullptr, sizeof(emu::LiveState), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (p != MAP_FAILED) live_ = static_cast<const emu::LiveState*>(p);
  }
  ~HostPort() {
    if (live_ != nullptr) munmap(const_cast<emu::LiveState*>(live_), sizeof(emu::LiveState));
  }
  HostPort(const HostPort&) = delete;
  HostPort& operator=(const HostPort&) = delete;

  bool Read() const { return live_ != nullptr && live_->magic == emu::kMagic; }
  // The voltage went on at some time and is off now, with the chip deselected.
  bool VoltageWentOff() const {
    return Read() && live_->voltage_on_since_ns.load() == 0 &&
           live_->voltage_off_at_ns.load() != 0 && live_->lines[emu::kVppN].load() == 1 &&
           live_->lines[emu::kCeN].load() == 1;
  }
  uint8_t Control() const { return Read() ? live_->control_register.load() : 0; }
  std::vector<double> PulsesUs() const {
    std::vector<double> us;
    if (!Read()) return us;
    uint32_t n = std::min(live_->pulse_count.load(), emu::kPulseEntries);
    for (uint32_t i = 0; i < n; ++i) us.push_back(live_->pulse_ns[i] / 1000.0);
    return us;
  }

 private:
  const emu::LiveState* live_ = nullptr;
};

// The program pulses of a dump: the stretches in which the chip programs (voltage on, chip
// selected, outputs off, and PGM low for a chip that has it), in us.
std::vector<double> DumpPulsesUs(const std::string& vcd, bool pgm) {
  std::ifstream in(vcd);
  std::string word;
  std::map<std::string, std::string> ids;  // identifier -> name
  double unit_us = 1;
  while (in >> word && word != "$enddefinitions") {
    if (word == "$timescale") {
      std::string scale, rest;
      in >> scale;
      if (scale.find_first_not_of("0123456789") == std::string::npos) in >> rest;
      scale += rest;
      double n = std::atof(scale.c_str());
      unit_us = scale.ends_with("ns") ? n / 1000 : scale.ends_with("ms") ? n * 1000 : n;
    }
    if (word == "$var") {
      std::string kind, width, id, name;
      in >> kind >> width >> id >> name;
      ids[id] = name;
    }
  }
  std::map<std::string, int> level = {{"VPP_N", 1}, {"CE_N", 1}, {"OE_N", 1}, {"A14_PGM", 1}};
  std::vector<double> pulses;
  double now = 0, since = -1;
  while (in >> word) {
    if (word[0] == '#') {
      now = std::atof(word.c_str() + 1) * unit_us;
      continue;
    }
    if (word[0] != '0' && word[0] != '1') continue;
    auto named = ids.find(word.substr(1));
    if (named == ids.end() || !level.contains(named->second)) continue;
    level[named->second] = word[0] - '0';
    bool programming = level["VPP_N"] == 0 && level["CE_N"] == 0 && level["OE_N"] == 1 &&
                       (!pgm || level["A14_PGM"] == 0);
    if (programming && since < 0) since = now;
    if (!programming && since >= 0) {
      pulses.push_back(now - since);
      since = -1;
    }
  }
  return pulses;
}

struct PulseFigures {
  size_t count = 0;
  double median = 0, p10 = 0, p90 = 0, longest = 0;
};

PulseFigures FiguresOf(std::vector<double> us) {
  PulseFigures f;
  f.count = us.size();
  if (us.empty()) return f;
  std::sort(us.begin(), us.end());
  auto at = [&](double share) { return us[static_cast<size_t>(share * (us.size() - 1))]; };
  f.median = at(0.5);
  f.p10 = at(0.1);
  f.p90 = at(0.9);
  f.longest = us.back();
  return f;
}

std::string Told(const char* side, const PulseFigures& f) {
  char line[200];
  std::snprintf(line, sizeof line,
                "%s: %zu pulses, median %.1f us, middle eight in ten %.1f-%.1f us, longest %.1f us",
                side, f.count, f.median, f.p10, f.p90, f.longest);
  return line;
}

constexpr const char* kChip = "2764";
constexpr uint32_t kChipBytes = 8192;

GuestBoot PassThrough(const TempDir& dir) {
  GuestBoot boot;
  boot.node = dir.File("parport-node");
  boot.sim = std::string(kChip) + ":" + dir.File("chip.bin");
  boot.state = dir.File("state");
  WriteFileBytes(boot.node, {});
  boot.files["img.bin"] = FixtureBytes(kChipBytes);
  return boot;
}

const std::string kPpdev = "modules parport parport_pc ppdev";

// A whole chip through the real driver: blank, programmed on the real clock with the
// kernel's real-time priority (required), read back, no longer blank; on the host the
// chip file holds the image, and the guest's trace, through lptburn-vcd, shows the pulses
// the host's simulator saw.
TEST_F(KernelTest, AWholeChipGoesThroughTheKernelsPort) {
  GuestBoot boot = PassThrough(dir_);
  std::string chip = std::string(" ") + kChip;
  boot.steps = {
      {"blank", kPpdev, "root", "chipchk -q" + chip},
      {"put", "", "root",
       "LPTBURN_TRACE=/tmp/trace LPTBURN_REALTIME=require chipput -q /img.bin" + chip},
      {"get", "", "root", "chipget -q dump.bin" + chip, "cmp /img.bin dump.bin && echo same"},
      {"not blank", "", "root", "chipchk -q" + chip},
  };
  boot.disk = true;
  GuestRun run = BootChecked(boot);
  EXPECT_EQ(run.steps["blank"].exit_code, 0) << run.steps["blank"].err;
  EXPECT_NE(run.steps["blank"].err.find("na LPT1"), std::string::npos) << run.steps["blank"].err;
  EXPECT_EQ(run.steps["put"].exit_code, 0) << run.steps["put"].err;
  // The guest's kernel gave the tick thread its real-time priority (required, so the
  // voltage went on only with it).
  EXPECT_NE(run.steps["put"].err.find("chipput: clock: real-time priority 50 from the kernel\n"),
            std::string::npos)
      << run.steps["put"].err;
  EXPECT_EQ(run.steps["get"].exit_code, 0) << run.steps["get"].err;
  EXPECT_EQ(run.steps["get"].check, "same\n");
  EXPECT_EQ(run.steps["not blank"].exit_code, 1) << run.steps["not blank"].err;
  EXPECT_EQ(ReadFileBytes(dir_.File("chip.bin")), FixtureBytes(kChipBytes));
  HostPort host(boot.state);
  EXPECT_TRUE(host.VoltageWentOff());
  // ppdev's claim enabled the acknowledge interrupt, and parport_pc kept it through the
  // tool's writes, as the emulator has it.
  EXPECT_EQ(host.Control() & 0x10, 0x10);

  ASSERT_FALSE(run.disk.empty()) << run.console;
  WriteFileBytes(dir_.File("trace"), run.disk);
  Launch vcd{LPTBURN_VCD_PATH, {"lptburn-vcd", dir_.File("trace"), dir_.File("trace.vcd")}, {}};
  ASSERT_EQ(WaitExitCode(Start(vcd)), 0);
  PulseFigures guest = FiguresOf(DumpPulsesUs(dir_.File("trace.vcd"), true));
  PulseFigures seen = FiguresOf(host.PulsesUs());
  Report(Told("guest's trace", guest));
  Report(Told("host's simulator", seen));
  RecordProperty("guest_pulses", Told("guest's trace", guest));
  RecordProperty("host_pulses", Told("host's simulator", seen));
  // Every pulse the guest made reached the chip as one.
  EXPECT_EQ(guest.count, seen.count);
  EXPECT_GE(guest.count, 2 * kChipBytes);
}

struct StopCase : NamedRow {
  const char* signal;
  int exit_code;
  const char* line;  // on the console
};

class KernelStopTest : public KernelTest, public ::testing::WithParamInterface<StopCase> {};

// chipput stopped mid-programming in the guest: a break ends it through its own safe end,
// SIGKILL through the guardian, which shares the port's file; on the host the simulator's
// voltage is off either way, and the chip is partly programmed.
TEST_P(KernelStopTest, TheVoltageIsOffOnTheHostSide) {
  const StopCase& c = GetParam();
  GuestBoot boot = PassThrough(dir_);
  // Two seconds after the pass starts (one of them the voltage's settling), some bytes
  // are programmed and most are not; the guardian's line may come after the tool's end.
  // A pass that never starts is waited for 20 s at most, and the step fails.
  std::string stop = std::string("chipput /img.bin ") + kChip +
                     " 2>/tmp/console & pid=$!; "
                     "n=0; until grep -q Programiranje /tmp/console || [ $n -ge 400 ]; do "
                     "sleep 0.05; n=$((n+1)); done; sleep 2; "
                     "kill -" +
                     c.signal +
                     " $pid; wait $pid; code=$?; sleep 1; cat /tmp/console >&2; exit $code";
  boot.steps = {{"stop", kPpdev, "root", stop}};
  GuestRun run = BootChecked(boot);
  const StepReport& r = run.steps["stop"];
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
  // The guardian acts only where the tool could not: after a break the tool's own safe end
  // switched the voltage off.
  EXPECT_EQ(r.err.find("guardian:") != std::string::npos, c.exit_code == 137) << r.err;
  HostPort host(boot.state);
  EXPECT_TRUE(host.VoltageWentOff());
  // The chip as the host's simulator holds it: the image up to where the run stopped, at
  // most the byte under way partly programmed, and blank beyond.
  std::vector<uint8_t> chip = ReadFileBytes(dir_.File("chip.bin"));
  std::vector<uint8_t> image = FixtureBytes(kChipBytes);
  ASSERT_EQ(chip.size(), image.size());
  size_t done = std::mismatch(chip.begin(), chip.end(), image.begin()).first - chip.begin();
  EXPECT_GT(done, 0u);
  EXPECT_LT(done, chip.size());
  EXPECT_TRUE(std::all_of(chip.begin() + std::min(done + 1, chip.size()), chip.end(),
                          [](uint8_t b) { return b == 0xFF; }));
  // A break says where it stopped, and that is where the chip stands.
  size_t at = r.err.find("chipput: stopped at 0x");
  if (c.exit_code == 255) {
    ASSERT_NE(at, std::string::npos) << r.err;
    size_t stopped = std::strtoul(r.err.c_str() + at + 22, nullptr, 16);
    EXPECT_TRUE(done == stopped || done == stopped + 1) << done << " " << r.err;
  }
  Report(std::to_string(done) + " of " + std::to_string(chip.size()) + " bytes programmed, " +
         std::to_string(host.PulsesUs().size()) + " pulses");
}

INSTANTIATE_TEST_SUITE_P(
    Stops, KernelStopTest,
    ::testing::Values(StopCase{"break", "INT", 255, "^C"},
                      StopCase{"kill", "KILL", 137,
                               "chipput: guardian: the tool ended with the programming voltage "
                               "on; the programmer has been made safe\n"}),
    RowName());

}  // namespace
