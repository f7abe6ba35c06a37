// Tool frame.
#include "core/frame.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/shell_word.h"
#include "base/write_all.h"
#include "core/batch.h"
#include "core/chip_report.h"
#include "core/core_state.h"
#include "core/detect.h"
#include "core/events.h"
#include "core/help.h"
#include "core/options.h"
#include "lptburn/version.h"
#include "pc/dos/console.h"
#include "pc/dos/files.h"
#include "pc/dos/keyboard.h"
#include "pc/end/args.h"
#include "pc/end/charset.h"
#include "pc/end/guard.h"
#include "pc/end/language.h"
#include "pc/end/message.h"
#include "pc/end/standing.h"
#include "pc/machine/clock.h"
#include "pc/machine/io_bus.h"
#include "pc/machine/parport_survey.h"
#include "pc/machine/realtime.h"
#include "pc/machine/timer.h"
#include "pc/process.h"
#include "wiring/port_list.h"
#include "wiring/setting_names.h"
#include "wiring/wiring.h"

std::string_view ChipType;
uint32_t ChipSize = 0;
uint8_t ChipPulsesOnCe = 0;
AddressForm ChipForm = AddressForm::kWide;

namespace {

// Usage lines after the empty line; the blanks are part of the texts (chipget's last line
// has no trailing blank, chipput's has one).
constexpr const char* kChipPutUsage[] = {
    MsgidSl("CHIPPUT datoteka.bin tip"),
    MsgidSl("CHIPPUT                  ->Ime sistemskega programa"),
    MsgidSl("        datoteka.bin     ->Ime binarne datoteke"),
    MsgidSl("                     tip ->Tip eproma "),
};
constexpr const char* kChipGetUsage[] = {
    MsgidSl("CHIPGET datoteka.bin tip"),
    MsgidSl("CHIPGET                  ->Ime sistemskega programa"),
    MsgidSl("        datoteka.bin     ->Ime binarne datoteke"),
    MsgidSl("                     tip ->Tip eproma"),
};
constexpr const char* kChipChkUsage[] = {
    MsgidSl("CHIPCHK tip"),
    MsgidSl("CHIPCHK     ->Ime sistemskega programa"),
    MsgidSl("        tip ->Tip eproma"),
};

std::string SeeHelp() { return options::SeeHelp(ThisTool); }

// The chip's window at --base must end within the 32-bit address space of load files.
// Empty when it does, or when the command line names no chip type to judge it by.
std::string BaseWindowRefusal() {
  const ToolOptions& o = options::Current();
  if (!o.base_given || ThisTool != ToolKind::kChipPut || ArgCount() != 2) return {};
  const ChipTypeRow* entry = FindChipType(ArgText(2));
  if (entry == nullptr || o.base <= 0xFFFFFFFFu - (entry->size - 1u)) return {};
  char base[16], highest[16];
  snprintf(base, sizeof base, "0x%X", o.base);
  snprintf(highest, sizeof highest, "0x%08X", 0xFFFFFFFFu - (entry->size - 1u));
  return Fill(TrEn("--base=%s: a %s there would reach past 0xFFFFFFFF; the highest base for it is "
                   "%s"),
              {base, entry->name, highest}) +
         SeeHelp();
}

// An argument that reads as an option is one the user meant as an option: said so, it is
// clearer than a count or a type that is wrong because of it.
void BlameLateOption(const std::string& see) {
  if (Core.late_option.empty()) return;
  Core.refusal =
      Fill(TrEn("'%s' comes after the arguments; options go before them"), {Core.late_option}) +
      see;
}

// "--repeat 5" makes 5 the first argument: said so, it is clearer than the count of
// arguments or the type it puts wrong.
void BlameCountApart(const std::string& see) {
  if (Core.count_apart.empty()) return;
  Core.refusal = Fill(TrEn("'%s' after --repeat is taken for an argument; a count goes in the "
                           "same word: --repeat=%s"),
                      {Core.count_apart, Core.count_apart}) +
                 see;
}

// The English line after "ne obstaja!" for a name that is there but no image file.
std::string AbsentReason(std::string_view name, SourceKind kind) {
  std::string subject = FileSubject(name);
  const char* what = nullptr;
  switch (kind) {
    case SourceKind::kDirectory:
      what = MsgidEn("%s: is a directory; name the image file in it");
      break;
    case SourceKind::kTerminal:
      what =
          MsgidEn("%s: is a terminal; pipe the image in (chipput - TYPE < FILE) or name the file");
      break;
    case SourceKind::kDevice:
      what =
          MsgidEn("%s: is a device, not an image file; name a file, or pipe the image in with -");
      break;
    case SourceKind::kSocket:
      what =
          MsgidEn("%s: is a socket, not an image file; name a file, or pipe the image in with -");
      break;
    case SourceKind::kMissing:
      if (name == "-") what = MsgidEn("%s: is closed; pipe the image in, or name the file");
      break;
    default:
      break;
  }
  return what == nullptr ? std::string() : Fill(Tr(what), {subject});
}

[[noreturn]] void ShowUsage() {
  WriteLine();
  if (ThisTool == ToolKind::kChipPut) {
    for (const char* line : kChipPutUsage) WriteLine(Tr(line));
  } else if (ThisTool == ToolKind::kChipGet) {
    for (const char* line : kChipGetUsage) WriteLine(Tr(line));
  } else {
    for (const char* line : kChipChkUsage) WriteLine(Tr(line));
  }
  WriteLine("\a");
  if (!Core.refusal.empty()) PlatformMessage(Core.refusal);
  EndProcess(exit_code::kUsage);
}

// Who gave the tick thread real-time priority, or why nobody did and what to do; without
// it pulses may stretch under load, which LPTBURN_REALTIME=require does not accept.
void SayTickPriority() {
  const realtime::Grant& grant = timer::TickThreadGrant();
  if (grant.from != realtime::Grant::From::kNone) {
    PlatformMessage(Fill(TrEn("clock: real-time priority %s from %s"),
                         {std::to_string(grant.priority), Tr(realtime::SourceName(grant.from))}));
    return;
  }
  if (realtime::Wanted() == realtime::Want::kOff) return;
  std::string kernel = std::strerror(grant.kernel_error);
  if (realtime::Wanted() == realtime::Want::kRequire) {
    PlatformMessage(Fill(TrEn("clock: no real-time priority (%s; RealtimeKit: %s); "
                              "LPTBURN_REALTIME=require, so the programming voltage stays off; "
                              "allow it with an rtprio limit for group lp in "
                              "/etc/security/limits.d, CAP_SYS_NICE, or RealtimeKit (rtkit-daemon "
                              "on the system bus)"),
                         {kernel, grant.kit_reason}));
    EndProcess(exit_code::kOsError);
  }
  PlatformMessage(
      Fill(TrEn("clock: no real-time priority (%s; RealtimeKit: %s); program pulses may "
                "stretch when other work wants the cores; allow it with an rtprio limit "
                "for group lp in /etc/security/limits.d, CAP_SYS_NICE, or RealtimeKit "
                "(rtkit-daemon on the system bus)"),
           {kernel, grant.kit_reason}));
}

// Without a programmer the usage text is never shown; a command line that would have got it
// is still named, so fixing the cable is not followed by a second surprise.
void NameWrongCommandLine() {
  if (JudgeCommandLine() == CommandLineVerdict::kUsage) PlatformMessage(Core.refusal);
}

// The files the tool itself reads and writes, for the guard over the run's files
// (wiring/run_files.h): chipput's image, chipget's dump (numbered in a batch) and the log.
// The console goes where the user's shell sent it. A file the tools come to write is one
// more row here.
std::vector<RunFile> ToolFiles(ToolKind kind) {
  using Role = RunFile::Role;
  std::vector<RunFile> files;
  if (ArgCount() == 2) {
    std::string name(ArgText(1));
    if (kind == ToolKind::kChipPut) {
      files.push_back(name == "-" ? run_files::Stream(Role::kImage, 0)
                                  : run_files::Named(Role::kImage, name));
    } else if (kind == ToolKind::kChipGet && name == "-") {
      files.push_back(run_files::Stream(Role::kDump, 1));
    } else if (kind == ToolKind::kChipGet) {
      bool numbered = BatchPrompting() && DumpsNumbered();
      files.push_back(run_files::Named(
          Role::kDump, name, {}, numbered ? RunFile::Numbering::kDump : RunFile::Numbering::kNone));
    }
  }
  const std::string& log = options::Current().log_file;
  if (!log.empty()) files.push_back(run_files::Named(Role::kOption, log, "--log"));
  const std::string& serials = options::Current().serial_file;
  if (!serials.empty()) {
    files.push_back(run_files::Named(Role::kOption, serials, "--serial-file"));
  }
  const std::string& stream = options::Current().events;
  if (!stream.empty()) {
    RunFile file = run_files::Named(Role::kOption, stream, "--events");
    file.fd = std::max(events::NamedDescriptor(stream), -1);
    files.push_back(file);
  }
  return files;
}

// Opened once the run's files are known to be apart, before the programmer is probed: a
// stream that cannot be had ends the run with nothing touched.
void OpenEvents(ToolKind kind) {
  const std::string& where = options::Current().events;
  if (where.empty()) return;
  if (kind == ToolKind::kChipGet && ArgCount() == 2 && ArgText(1) == "-" &&
      events::NamedDescriptor(where) == 1) {
    PlatformMessage(
        TrEn("--events=-: standard output carries the dump; name a file or fd:N for "
             "the events"));
    EndProcess(exit_code::kUsage);
  }
  std::string why;
  if (!events::Open(where, why)) {
    PlatformMessage(why);
    EndProcess(exit_code::kCannotCreate);
  }
}

// The chips of a batch, one run of the operation each, until its count, the end of input
// at a later chip's prompt, or a programmer that no longer answers.
[[noreturn]] void RunBatch(const ToolDefinition& tool) {
  StartBatch(ToolName(tool.kind), ChipType, ChipSize);
  if (tool.prepare != nullptr) tool.prepare();
  events::Start(ChipType, ChipSize);
  do {
    BeginChip();
    Verdict verdict = tool.operation();
    if (verdict == Verdict::kNoChip) break;
    EndOfChip(verdict);
    events::ChipEnd(Core.batch.chip, verdict);
    // A chip that failed comes out too before the next goes in, as a good one's closing
    // text says.
    if (verdict == Verdict::kChipFailed && BatchPrompting()) {
      WriteLine(TrSl("Vzami EPROM iz programatorja."));
    }
    if (verdict == Verdict::kProgrammerLost) break;
  } while (AnotherChip());
  EndBatch();
}

}  // namespace

void UseChipType(const ChipTypeRow& row) {
  ChipType = row.name;
  ChipSize = row.size;
  ChipForm = row.form;
  ChipPulsesOnCe = row.PulsesOnCe() ? 1 : 0;
}

std::vector<std::string_view> ChipTypeTexts() {
  std::vector<std::string_view> texts;
  for (const ChipTypeRow& row : kChipTypes) texts.push_back(row.name);
  return texts;
}

void WriteBanner(std::string_view name) {
  WriteText(std::string(lptburn::kProductAndVersion) + " " + std::string(name) + " ");
}

CommandLineVerdict JudgeCommandLine() {
  Core.refusal = Core.option_refusal;
  if (!Core.refusal.empty()) return CommandLineVerdict::kUsage;
  uint16_t wanted = ThisTool == ToolKind::kChipChk ? 1 : 2;
  std::string see = SeeHelp();
  if (ArgCount() != wanted) {
    Core.refusal = Fill(wanted == 1 ? TrEnN("expected TYPE, got %s argument",
                                            "expected TYPE, got %s arguments", ArgCount())
                                    : TrEnN("expected FILE TYPE, got %s argument",
                                            "expected FILE TYPE, got %s arguments", ArgCount()),
                        {std::to_string(ArgCount())}) +
                   see;
    BlameLateOption(see);
    BlameCountApart(see);
    return CommandLineVerdict::kUsage;
  }
  std::string_view type = ArgText(wanted);
  const ChipTypeRow* entry = FindChipType(type);
  if (entry == nullptr) {
    Core.refusal = Fill(TrEn("type '%s': not a chip type; use %s"), {type, ChipTypeList()}) + see;
    BlameLateOption(see);
    BlameCountApart(see);
    return CommandLineVerdict::kUsage;
  }
  Core.refusal = BaseWindowRefusal();
  if (!Core.refusal.empty()) return CommandLineVerdict::kUsage;
  if (ThisTool == ToolKind::kChipPut && !ImageFileExists(ArgText(1))) {
    return CommandLineVerdict::kImageAbsent;
  }
  UseChipType(*entry);
  return CommandLineVerdict::kAccepted;
}

void CheckCommandLine() {
  switch (JudgeCommandLine()) {
    case CommandLineVerdict::kUsage:
      ShowUsage();
    case CommandLineVerdict::kImageAbsent:
      WriteLine();
      WriteFileMessage(ArgText(1), TrSl("Datoteka %s ne obstaja!") + "\a");
      if (!Core.absent_reason.empty()) PlatformMessage(Core.absent_reason);
      EndProcess(exit_code::kImageAbsent);
    case CommandLineVerdict::kAccepted:
      return;
  }
}

void WriteFileMessage(std::string_view name, std::string_view text) {
  size_t mark = text.find("%s");
  if (mark == std::string_view::npos) mark = text.size();
  WriteText(text.substr(0, mark));
  // Byte for byte as the DOS program showed it, unless it holds a terminal control.
  WriteTextUnconverted(base::ShownWord(name));
  WriteLine(text.substr(std::min(mark + 2, text.size())));
}

bool ImageFileExists(std::string_view name) {
  if (Core.image_file.fd >= 0) CloseFile(Core.image_file);
  SourceKind kind = KindOfSource(name);
  Core.absent_reason = AbsentReason(name, kind);
  // A pipe is read to its end later, once; opening it here would take from it.
  if (kind == SourceKind::kStream) return true;
  if (!Core.absent_reason.empty()) return false;
  // The file found here is the one read: it stays open for the image's one reading, so a
  // name swapped in between cannot bring other bytes.
  SetIoChecking(false);
  OpenExisting(Core.image_file, name, kImageRecordSize);
  uint16_t status = TakeIoStatus(&Core.absent_reason);
  SetIoChecking(true);
  return status == 0 && !name.empty();
}

void WritePrompt() {
  // A run without the helpers it needs ends here, the programmer in its waiting state.
  guard::EndIfHelperMissing();
  if (BatchPrompting()) PlatformMessage(NextChipLine(keyboard::FromTerminal()));
  events::Prompt();
  WriteLine(Fill(ThisTool == ToolKind::kChipPut
                     ? TrSl("Vstavi EPROM %s v programator in pritisni [space]")
                     : TrSl("Vstavi EPROM %s v podnožje in pritisni [space]"),
                 {ChipType}));
}

void WaitForKey() {
  while (!KeyWaiting()) {
  }
  keyboard::TakeKey();
}

bool WaitForChip() {
  bool later = BatchPrompting() && Core.batch.chip >= 2;
  if (!BatchPrompting()) {
    WaitForKey();
  } else {
    while (!KeyWaiting()) {
    }
    // Every prompt takes its answer, so the next one waits for its own. The first is
    // answered as any run's prompt, the end of input too, so an unattended batch runs at
    // least one chip.
    if (keyboard::TakeAnswer() == keyboard::Answer::kEndOfInput && later) return false;
  }
  // A break ends the run at the next console write, before this chip's run has begun.
  if (BreakPending()) return true;
  std::string why;
  if (later && !bus::NextChipInserted(why)) {
    PlatformMessage(why);
    EndProcess(exit_code::kBadSetup);
  }
  ChipStarted();
  return true;
}

Verdict WriteClosingText(std::span<const uint8_t> chip, std::span<const uint8_t> image) {
  // A success stands only for a chip that is still where the user will look for it.
  std::string why;
  if (!bus::DevicesIntact(why)) {
    PlatformMessage(why);
    return Verdict::kChipFailed;
  }
  WriteLine(TrSl("Vzami EPROM iz programatorja."));
  ReportChipSum(chip, image);
  if (!chip.empty()) NoteChipSums(SumsOf(chip));
  return Verdict::kSucceeded;
}

void RunTool(int argc, char** argv, const ToolDefinition& tool) {
  // The help and the refusals of the command line speak the locale's language too.
  language::Start();
  charset::Start();
  // Before any setting is read: help needs no hardware, and no file is touched for it.
  int answered = AnswerHelpOrVersion(argc, argv, tool.kind);
  if (answered >= 0) _exit(answered);
  ThisTool = tool.kind;
  // Before the option parser can reorder the words.
  SetCommandLine(argc, argv);
  options::Parsed parsed = options::Parse(tool.kind, argc, argv);
  Core.option_refusal = parsed.refusal;
  Core.late_option = parsed.late_option;
  Core.count_apart = parsed.count_apart;
  options::Install(parsed.options);
  // Answered like help, before the stand-in PC starts: it opens port nodes and nothing more.
  if (parsed.options.list_ports && parsed.refusal.empty()) {
    // The listing reads LPT1's and LPT2's settings: a slip in a name is why it calls one
    // unset, and the one asking is looking for exactly that. The line names the tool.
    SetArgs(argc, argv);
    NameUnknownSettings(environ);
    PortListing listing = ListPorts(parport::Take());
    if (WriteAllUnlessBreak(1, listing.text) != 0) _exit(exit_code::kIoError);
    _exit(listing.usable ? exit_code::kOk : exit_code::kNoProgrammer);
  }
  PlatformStart(static_cast<int>(parsed.words.size()) - 1, parsed.words.data());
  // An option that does not fit may be a mistyped --port: no setting is read and no port
  // probed for a command line that is refused anyway. A --base the named chip cannot sit
  // at is known as early.
  if (Core.option_refusal.empty()) Core.option_refusal = BaseWindowRefusal();
  if (!Core.option_refusal.empty()) {
    Core.refusal = Core.option_refusal;
    ShowUsage();
  }
  WireUp(parsed.options.port, ToolFiles(tool.kind),
         BatchPrompting() ? parsed.options.batch_size : 1);
  // The setting is the default a shell profile or a cron table gives; the command line wins.
  if (!parsed.options.progress_given) {
    ToolOptions with_setting = parsed.options;
    with_setting.progress = Wiring.progress;
    options::Install(with_setting);
  }
  OpenEvents(tool.kind);
  // Only chipput times pulses. A tick thread that did not start asked for none: the run
  // ends for that before its prompt.
  if (tool.kind == ToolKind::kChipPut && pcclock::Mode() == ClockMode::kReal &&
      timer::RealTicksRunning()) {
    SayTickPriority();
  }
  WriteLine();
  WriteBanner(ToolName(tool.kind));
  DetectProgrammer(NameWrongCommandLine);
  CheckCommandLine();
  WriteLine();
  ExplainAbsentPorts();
  if (!Batched()) {
    if (tool.prepare != nullptr) tool.prepare();
    events::Start(ChipType, ChipSize);
    EndProcess(ExitCodeOf(tool.operation()));
  }
  RunBatch(tool);
}
