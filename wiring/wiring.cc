// Wiring from the environment.
#include "wiring/wiring.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pc/dos/console.h"
#include "pc/dos/files.h"
#include "pc/end/args.h"
#include "pc/end/ending.h"
#include "pc/end/language.h"
#include "pc/end/message.h"
#include "pc/guardian.h"
#include "pc/machine/clock.h"
#include "pc/machine/io_bus.h"
#include "pc/machine/parport_survey.h"
#include "pc/machine/ppdev_port.h"
#include "pc/machine/realtime.h"
#include "pc/machine/timer.h"
#include "sim/chip_file.h"
#include "sim/sim_descriptor.h"
#include "sim/sim_programmer.h"
#include "wiring/attachments.h"
#include "wiring/run_files.h"
#include "wiring/setting_names.h"

WiringState Wiring;

namespace {

using PlaceNote = WiringState::PlaceNote;

std::string PortAdvice(int index, const std::string& node, const PpdevPort::Failure& f) {
  // A file or device that takes no ppdev request: the variable names the wrong node.
  if (f.step != PpdevPort::Failure::Step::kOpen && f.error == ENOTTY) {
    return Fill(TrEn("%s (%s): %s is not a parallel port node (%s); set %s to the port's node "
                     "(/dev/parportN), or to none"),
                {kPlaceNames[index], kPlaceVariables[index], node, std::strerror(f.error),
                 kPlaceVariables[index]});
  }
  if (f.step == PpdevPort::Failure::Step::kOpen && (f.error == EACCES || f.error == EPERM)) {
    return Fill(TrEn("%s: %s; add your user to group lp (then log in again), or check the node's "
                     "mode"),
                {node, std::strerror(f.error)});
  }
  if (f.step == PpdevPort::Failure::Step::kClaim && (f.error == ENXIO || f.error == EBUSY)) {
    return Fill(
        TrEn("%s: another driver holds the port (%s); unload it (rmmod lp) or blacklist it"),
        {node, std::strerror(f.error)});
  }
  return node + ": " + std::strerror(f.error);
}

[[noreturn]] void SetupFailure(const std::string& text, uint8_t code) {
  PlatformMessage(text);
  EndProcess(code);
}

// The same file or node, by any path or link: the same inode where both exist, else the
// same place once links and folders are resolved (a chip file that is yet to be made).
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  bool ea = stat(a.c_str(), &sa) == 0, eb = stat(b.c_str(), &sb) == 0;
  if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (ea || eb) return false;
  std::string place = run_files::PlaceOf(a);
  return place.empty() ? a == b : place == run_files::PlaceOf(b);
}

// The LPTBURN_* settings, each read once, and checked before anything is opened.
struct Settings {
  Attachment att[2];
  std::string clock;  // "", "virtual" or "real"
  std::string trace;  // empty for none
  realtime::Want realtime = realtime::Want::kAuto;
  ProgressMode progress = ProgressMode::kAuto;
};

// One programmer sits on one port: the second place would find the chip file locked, or
// the node claimed, by the first and blame another tool or driver. A default that falls
// on the node the other variable names gives way to it.
void OnePlacePerPort(Settings& s, const bool (&given)[2]) {
  const Attachment& a = s.att[0];
  const Attachment& b = s.att[1];
  if (a.kind == Attachment::Kind::kSim && b.kind == Attachment::Kind::kSim &&
      SameFile(a.sim.file, b.sim.file)) {
    SetupFailure(Fill(TrEn("LPTBURN_LPT2: chip file %s is LPTBURN_LPT1's chip file too; give each "
                           "port a chip file of its own, or set LPTBURN_LPT2 to none"),
                      {b.sim.file}),
                 exit_code::kBadSetup);
  }
  if (a.kind != Attachment::Kind::kPpdev || b.kind != Attachment::Kind::kPpdev ||
      !SameFile(a.text, b.text)) {
    return;
  }
  if (given[0] != given[1]) {
    s.att[given[0] ? 1 : 0] = Attachment{};
    return;
  }
  SetupFailure(Fill(TrEn("LPTBURN_LPT2: %s is LPTBURN_LPT1's port too; set each variable to a node "
                         "of its own, or LPTBURN_LPT2 to none"),
                    {b.text}),
               exit_code::kBadSetup);
}

Settings ReadSettings(uint8_t only_port) {
  NameUnknownSettings(environ);
  Settings s;
  bool given[2] = {false, false};
  for (int i = 0; i < 2; ++i) {
    const char* v = getenv(kPlaceVariables[i]);
    given[i] = v != nullptr;
    std::string value = v != nullptr ? v : DefaultAttachment(i);
    std::string error;
    if (!ParseAttachment(value, s.att[i], error)) {
      SetupFailure(std::string(kPlaceVariables[i]) + ": " + error, exit_code::kBadSetup);
    }
  }
  // The other port may be another tool's programmer: it is not opened at all.
  if (only_port == 1 || only_port == 2) s.att[2 - only_port] = Attachment{};
  OnePlacePerPort(s, given);
  const char* clock = getenv(kClockSetting);
  s.clock = clock != nullptr ? clock : "";
  if (!s.clock.empty() && s.clock != "virtual" && s.clock != "real") {
    SetupFailure(Fill(TrEn("LPTBURN_CLOCK: '%s' is not virtual or real"), {s.clock}),
                 exit_code::kBadSetup);
  }
  const char* trace = getenv(kTraceSetting);
  s.trace = trace != nullptr ? trace : "";
  const char* pause = getenv(kChipCreatePauseSetting);
  SetChipCreatePauseMs(pause != nullptr ? atoi(pause) : 0);
  const char* want = getenv(kRealtimeSetting);
  std::string realtime = want != nullptr ? want : "auto";
  if (realtime == "auto") {
    s.realtime = realtime::Want::kAuto;
  } else if (realtime == "off") {
    s.realtime = realtime::Want::kOff;
  } else if (realtime == "require") {
    s.realtime = realtime::Want::kRequire;
  } else {
    SetupFailure(Fill(TrEn("LPTBURN_REALTIME: '%s' is not auto, off or require"), {realtime}),
                 exit_code::kBadSetup);
  }
  const char* progress = getenv(kProgressSetting);
  if (progress != nullptr && !ParseProgressMode(progress, &s.progress)) {
    SetupFailure(Fill(TrEn("LPTBURN_PROGRESS: '%s' is not auto, always or never"), {progress}),
                 exit_code::kBadSetup);
  }
  return s;
}

// Opened before any port or chip file, so a trace that cannot be had stops the tool
// before anything moves; -1 without a trace.
int OpenTrace(const Settings& s) {
  const std::string& path = s.trace;
  if (path.empty()) return -1;
  // Never blocking: a FIFO nobody reads would hold the open for good.
  int fd =
      open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  struct stat st;
  if (fd < 0 && errno == ENXIO && stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    SetupFailure(
        Fill(TrEn("LPTBURN_TRACE: %s: no process reads this FIFO; start its reader first"), {path}),
        exit_code::kBadSetup);
  }
  if (fd < 0) {
    SetupFailure(Fill(TrEn("LPTBURN_TRACE: %s: %s"), {path, std::strerror(errno)}),
                 exit_code::kBadSetup);
  }
  // A file is written as it always was; a pipe keeps the flag, which the trace wants.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  return fd;
}

// Notes what each place holds and opens the real ports among them; true when one opened.
bool OpenRealPorts(const Settings& s, uint8_t only_port, std::unique_ptr<IoDevice> (&devices)[2],
                   int (&port_fds)[2]) {
  bool real_port = false;
  for (int i = 0; i < 2; ++i) {
    const Attachment& att = s.att[i];
    PlaceNote& note = Wiring.places[i];
    note = PlaceNote{};
    if (only_port != 0 && i != only_port - 1) continue;
    note.what =
        att.kind == Attachment::Kind::kNone ? PlaceNote::What::kNone : PlaceNote::What::kOpened;
    note.shown = att.kind == Attachment::Kind::kEmpty ? "empty"
                 : att.kind == Attachment::Kind::kSim ? "sim:" + att.text
                                                      : att.text;
    if (att.kind != Attachment::Kind::kPpdev) continue;
    struct stat st;
    if (stat(att.text.c_str(), &st) != 0 && errno == ENOENT) {
      note.what = PlaceNote::What::kMissing;
      continue;
    }
    note.node = true;
    PpdevPort::Failure failure;
    std::unique_ptr<PpdevPort> port = PpdevPort::Open(att.text, failure);
    if (!port) {
      note.what = PlaceNote::What::kRefused;
      note.refusal = PortAdvice(i, att.text, failure);
      continue;
    }
    port_fds[i] = port->Fd();
    devices[i] = std::move(port);
    real_port = true;
  }
  return real_port;
}

// The simulated and empty ports join the real ones on the bus.
void AttachDevices(const Settings& s, std::unique_ptr<IoDevice> (&devices)[2]) {
  for (int i = 0; i < 2; ++i) {
    const Attachment& att = s.att[i];
    if (att.kind == Attachment::Kind::kEmpty) devices[i] = std::make_unique<EmptyPort>();
    if (att.kind == Attachment::Kind::kSim) {
      std::string error;
      bool busy = false;
      devices[i] = OpenSimProgrammer(att.sim, error, busy);
      if (!devices[i]) {
        SetupFailure(std::string(kPlaceVariables[i]) + ": " + error,
                     busy ? exit_code::kChipFileBusy : exit_code::kBadSetup);
      }
    }
    if (devices[i]) bus::Attach(i, std::move(devices[i]));
  }
}

// The files the settings name: the trace, and each simulated chip's file (every chip's
// of a series).
std::vector<RunFile> SettingFiles(const Settings& s) {
  std::vector<RunFile> files;
  if (!s.trace.empty()) {
    files.push_back(run_files::Named(RunFile::Role::kSetting, s.trace, kTraceSetting));
  }
  for (int i = 0; i < 2; ++i) {
    const Attachment& a = s.att[i];
    if (a.kind != Attachment::Kind::kSim) continue;
    bool series = a.sim.file_pattern.find(kChipNumberMark) != std::string::npos;
    files.push_back(
        run_files::Named(RunFile::Role::kChipFile, a.sim.file_pattern, kPlaceVariables[i],
                         series ? RunFile::Numbering::kChipSeries : RunFile::Numbering::kNone));
  }
  return files;
}

[[noreturn]] void RefuseOneFile(const std::pair<std::string, std::string>& pair) {
  SetupFailure(Fill(TrEn("%s and %s are one file; name another file for one of them"),
                    {pair.first, pair.second}),
               exit_code::kBadSetup);
}

// Every file of the run against every other, before any is opened for writing.
void GuardRunFiles(const Settings& s, std::vector<RunFile> tool_files, uint32_t chips) {
  for (RunFile& file : SettingFiles(s)) tool_files.push_back(std::move(file));
  Wiring.files = std::move(tool_files);
  Wiring.chips = chips;
  Wiring.chips_checked =
      chips == 0 ? run_files::kChipsCheckedAhead : std::min(chips, run_files::kChipsCheckedAhead);
  if (auto pair = run_files::FindOneFile(Wiring.files, 1, Wiring.chips_checked)) {
    RefuseOneFile(*pair);
  }
}

}  // namespace

void WireUp(uint8_t only_port, std::vector<RunFile> tool_files, uint32_t chips) {
  Settings settings = ReadSettings(only_port);
  GuardRunFiles(settings, std::move(tool_files), chips);
  int trace_fd = OpenTrace(settings);
  std::unique_ptr<IoDevice> devices[2];
  int port_fds[2] = {-1, -1};
  bool real_port = OpenRealPorts(settings, only_port, devices, port_fds);
  if (real_port && settings.clock == "virtual") {
    int i = devices[0] ? 0 : 1;
    SetupFailure(Fill(TrEn("LPTBURN_CLOCK: a virtual clock cannot drive a real port (%s is %s); "
                           "unset LPTBURN_CLOCK or set it to real"),
                      {kPlaceNames[i], settings.att[i].text}),
                 exit_code::kBadSetup);
  }
  realtime::SetWant(settings.realtime);
  Wiring.progress = settings.progress;
  // Forked while the tool is still one thread, before the tick thread and any chip file.
  guardian::Start(port_fds);
  bool real = settings.clock == "real" || (settings.clock.empty() && real_port);
  pcclock::Start(real ? ClockMode::kReal : ClockMode::kVirtual);
  if (trace_fd >= 0) bus::StartTrace(trace_fd, settings.trace, real);
  timer::Reset();
  if (real) timer::StartRealTicks();
  AttachDevices(settings, devices);
}

void CheckFilesOfChip(uint32_t chip) {
  if (chip <= Wiring.chips_checked) return;
  Wiring.chips_checked = chip;
  if (auto pair = run_files::FindOneFile(Wiring.files, chip, chip)) RefuseOneFile(*pair);
}

void ExplainAbsentPorts() {
  for (const PlaceNote& note : Wiring.places) {
    if (note.what == PlaceNote::What::kRefused) PlatformMessage(note.refusal);
  }
}

namespace {

// The kernel's port a node of that name stands for ("parport1" for /dev/parport1); empty
// for a name of another form.
std::string PortOfNode(const std::string& node) {
  std::string name = node.substr(node.find_last_of('/') + 1);
  std::string digits = name.starts_with("parport") ? name.substr(7) : "";
  bool numbered = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
  return numbered ? name : "";
}

// The places whose node does not exist, in one line: what each variable named, and what
// keeps it away, from the kernel's own word. With ppdev registered the kernel lacks the
// port (a second one, say), and says which it has; with another node there ppdev is
// loaded too; otherwise the module is missing, or a kernel that loads none lacks the
// driver.
void ExplainMissingNodes(const std::vector<int>& missing) {
  std::string where;
  std::string lacking;  // the kernel's ports the missing nodes stand for that it has not
  std::vector<std::string> known = parport::KernelPorts();
  for (size_t k = 0; k < missing.size(); ++k) {
    int i = missing[k];
    if (k > 0) where += TrEn(" and ");
    where +=
        Fill(TrEn("%s is %s (%s)"), {kPlaceNames[i], Wiring.places[i].shown, kPlaceVariables[i]});
    std::string port = PortOfNode(Wiring.places[i].shown);
    if (!port.empty() && std::find(known.begin(), known.end(), port) == known.end()) {
      lacking += (lacking.empty() ? "" : TrEn(" and ")) + port;
    }
  }
  where += missing.size() > 1 ? TrEn(", neither exists") : TrEn(", which does not exist");
  std::string variable = kPlaceVariables[missing.front()];
  bool registered = parport::PpdevRegistered();
  bool ppdev = registered || Wiring.places[0].node || Wiring.places[1].node;
  std::string has;
  for (const std::string& port : known) has += (has.empty() ? "" : ", ") + port;
  std::string text;
  if (!ppdev && parport::KernelLoadsModules()) {
    text = Fill(TrEn("no parallel port: %s; load the ppdev module (modprobe ppdev), or set %s to "
                     "the port's node"),
                {where, variable});
  } else if (!ppdev) {
    text =
        Fill(TrEn("no parallel port: %s; this kernel has no ppdev and loads no modules: boot one "
                  "with ppdev built in (CONFIG_PPDEV=y), or set %s to the port's node"),
             {where, variable});
  } else if (!registered || lacking.empty()) {
    text = Fill(TrEn("no parallel port: %s; set %s to the port's node, or to none"),
                {where, variable});
  } else if (has.empty()) {
    text =
        Fill(TrEn("no parallel port: %s; the kernel has no port %s, nor any other; set %s to the "
                  "port's node, or to none"),
             {where, lacking, variable});
  } else {
    text = Fill(TrEn("no parallel port: %s; the kernel has no port %s (it has %s); set %s to the "
                     "port's node, or to none"),
                {where, lacking, has, variable});
  }
  PlatformMessage(text);
}

}  // namespace

void ExplainNoProgrammer() {
  ExplainAbsentPorts();
  std::vector<int> missing;
  bool tried = false;
  for (int i = 0; i < 2; ++i) {
    const PlaceNote& note = Wiring.places[i];
    if (note.what == PlaceNote::What::kMissing) missing.push_back(i);
    if (note.what != PlaceNote::What::kNone && note.what != PlaceNote::What::kNotTried) {
      tried = true;
    }
    if (note.what == PlaceNote::What::kOpened) {
      PlatformMessage(Fill(TrEn("%s (%s): no programmer answered there; is the programmer switched "
                                "on, and its cable plugged in at both ends?"),
                           {kPlaceNames[i], note.shown}));
    }
  }
  if (!missing.empty()) ExplainMissingNodes(missing);
  if (!tried) {
    std::string which = Wiring.places[0].what == PlaceNote::What::kNone &&
                                Wiring.places[1].what == PlaceNote::What::kNone
                            ? TrEn("LPTBURN_LPT1 and LPTBURN_LPT2 are none")
                        : Wiring.places[0].what == PlaceNote::What::kNone
                            ? TrEn("LPTBURN_LPT1 is none")
                            : TrEn("LPTBURN_LPT2 is none");
    PlatformMessage(
        Fill(TrEn("no port to look on: %s; set one to the port's node (/dev/parportN)"), {which}));
  }
}

void ExplainSilentPort(int index) {
  if (index < 0 || index > 1) return;
  std::string place = std::string(kPlaceNames[index]) + " (" + Wiring.places[index].shown + ")";
  // Writes that did not reach the port leave a programmer that never saw its commands: the
  // port went away (a USB adapter pulled out), not the cable.
  if (bus::FailedWrites() > 0) {
    PlatformMessage(
        Fill(TrEn("%s: the port stopped taking writes; is its adapter still plugged in? "
                  "dmesg may say what the kernel saw"),
             {place}));
    return;
  }
  PlatformMessage(
      Fill(TrEn("%s: the programmer stopped answering; is it still switched on, and its "
                "cable plugged in?"),
           {place}));
}
