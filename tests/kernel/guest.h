// A boot of Debian's own kernel under QEMU (TCG) with the build's tools in its initramfs,
// for the kernel stage: the case's steps run in the guest, and what each said comes back
// from the console. The port is QEMU's ISA port at 0x378, with nothing behind it or, in
// pass-through mode, the ppdev emulator preloaded into QEMU with the simulator behind it.
#pragma once

#include <map>
#include <string>
#include <vector>

// One step in the guest: `setup` as root first (modules to load, a node's mode), then
// `command` through sh as `user` ("root" or "maker", a user in no group but its own),
// then `check` as root. Its report comes back by `name`.
struct GuestStep {
  std::string name;
  std::string setup;
  std::string user = "root";
  std::string command;
  std::string check{};
};

struct StepReport {
  int exit_code = -1;
  std::string out, err, check;
};

struct GuestBoot {
  std::vector<GuestStep> steps;
  // Files put at the guest's root, by name (an image).
  std::map<std::string, std::vector<uint8_t>> files;
  // The pass-through port: QEMU opens this node, which the emulator preloaded into it
  // answers as a port with sim:`sim` behind it, its live state in `state`.
  std::string node, sim, state;
  // The guest's file that `disk` writes to the host: the run's trace. Empty for none.
  bool disk = false;
};

struct GuestRun {
  bool booted = false;  // the guest ran its case to the end
  std::string console;  // the whole console, for a failure's message
  std::map<std::string, StepReport> steps;
  std::vector<uint8_t> disk;  // what the guest put on the disk
  double wall_s = 0;
};

// Why the stage cannot run on this machine, in one line: "skipped: ..." where qemu or the
// kernel cannot be had, else what failed; empty when it can run. Fetches and unpacks the
// kernel once.
std::string KernelStageMissing();

// Boots the guest in `dir` (a folder of the test's own) and runs `boot`'s steps.
GuestRun Boot(const GuestBoot& boot, const std::string& dir);
