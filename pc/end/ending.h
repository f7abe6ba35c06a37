// How a tool process ends: the exit codes, the pending user break, the run-time error
// stop, and the steps every end runs. It sits below the console, keyboard and files so
// that each of them can stop the tool; they register their own end steps here.
#pragma once

#include <signal.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/exit_codes.h"
#include "pc/end/source_place.h"

// Runs the safe-end hook and every registered end step, then ends with `code`.
[[noreturn]] void EndProcess(uint8_t code);
// The exit code of the end under way, for the end steps: EndProcess's code, a run-time
// error's number, or 128 + the signal for an end by a signal; -1 before any end.
int EndingCode();
// The same end, then the signal's own default action (a core dump for SIGQUIT, say), so
// the shell sees the tool ended by `signal`; exit 128 + signal should it survive that.
[[noreturn]] void EndBySignal(int signal);
// The signal's default action at once, with no end steps. Async-signal-safe.
[[noreturn]] void DieOfSignal(int signal);

// The safe end first (the report may block on a standard output nobody reads), then
// "Runtime error NNN at SSSS:OOOO." on standard output and the end with code NNN.
[[noreturn]] void ErrorStop(uint16_t number, SourcePlace where = SourcePlace::Current());

// The English line after the next run-time error stop's report, on standard error:
// "subject: what happened; what to do". The check about to stop sets it; a later one
// replaces it.
void ExplainErrorStop(std::string_view explanation);

// The console (standard error) is gone: the next run-time error stop's report on standard
// output is followed there by the line that says where the chip stands, which `standing`
// gives (the line as an end would tell it, empty for none).
void NoteConsoleGone();
void SetStandingLine(std::string (*standing)());

// "tool: text" and a line end, one line whatever `text` holds: the form of every line
// of the Linux side.
std::string PlatformLine(std::string_view text);

// The report line, without the process end; SSSS numbers the source file, OOOO is the line.
std::string FormatErrorReport(uint16_t number, const SourcePlace& where);

// One register write of the emergency path.
struct PortWrite {
  uint16_t port;
  uint8_t value;
};

// Runs once, first thing on every end (normal, failure, error stop, break). The write
// tool puts its pulse engine and programming voltage into a safe state here. `emergency`
// is the same made safe as bare port writes, for a crash that can take no lock and call
// no tool code, and for a guardian outside the process; it must outlive the arming.
void SetSafeEndHook(void (*hook)(), std::span<const PortWrite> emergency = {});
std::span<const PortWrite> EmergencyWrites();
// Told of every arming and disarming (an empty span), for a guardian outside the process.
void SetArmListener(void (*listener)(std::span<const PortWrite> emergency));

// Job-control stops held back while the programmer is powered; the console carries one
// out after its first write with the voltage off. Async-signal-safe.
void DeferStop(int signal);
int TakeDeferredStop();
// True once for each stop held back: the user is to hear at once that it waits.
bool TakeStopToTell();
// Runs the hook now, if one is armed, and disarms it.
void RunSafeEndHook();
// True while a hook with emergency writes is armed: the write tool has the programmer
// powered, and nothing the tool waits on may hold it so.
bool ProgrammerPowered();

// The console's text not yet written out (pc/end/console_output.h): `finish` writes it, at
// every end once the programmer is safe, and before a run-time error's report.
void SetConsoleFinish(void (*finish)());

// A line the end says last, after every step (pc/end/stall.h: the output that stopped
// taking bytes).
void SetEndReport(void (*report)());
// A step of the stand-in PC's own end (terminal settings, unfinished saves, devices). Steps
// run last registered first, after the safe-end hook; registering one twice is harmless.
void OnEveryEnd(void (*step)());

// Break handling: a signal only marks the break (or another signal that ends the tool);
// the console acts on it after its next write, and every wait ends early for it.
bool BreakPending();
// 0 for the user break (SIGINT, SIGTERM, SIGHUP), else the signal that asked for the end.
int PendingEndSignal();
void ClearBreak();
// Async-signal-safe.
void MarkBreak();
void MarkEndingSignal(int signal);
inline void RequestBreakForTesting() { MarkBreak(); }
// A break ends the tool within 100 ms of its signal, whatever the tool was waiting on: the
// waits of the end that follows (a console to take its last text, a log its record) are
// over this long after the signal.
inline constexpr int kBreakEndMs = 60;
// `wanted_ms`, or less once a break or an ending signal came: what is left of its
// kBreakEndMs. Async-signal-safe to mark; this reads the clock.
int EndWaitMs(int wanted_ms);
// Tests run many ends in one process.
void ForgetBreakTimeForTesting();

// Before starting a helper thread (the tick thread, the trace writer), which inherits the
// mask: blocks every signal that can be sent, so breaks and ends reach the main flow, and
// leaves open the faults a thread raises itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP, SIGSYS), since such a fault while blocked kills the process without the crash
// handler's emergency writes. `saved` gets the mask to put back once the thread runs.
void BlockSignalsForHelperThread(sigset_t* saved);

// Writes all of `data` to `fd` (standard output or error), resuming after signals, as
// stall::WriteAll (where it is defined) does: 0 or the errno that stopped it; a break that comes
// while it takes nothing stops it (EINTR).
int WriteAllUnlessBreak(int fd, std::string_view data);
