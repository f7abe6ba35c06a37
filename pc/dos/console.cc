// Console output. The tools' texts are UTF-8, the msgids of their catalogue and its
// translations alike; every write that is not plain ASCII goes to the locale's character
// set (pc/end/charset.h).
#include "pc/dos/console.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "pc/dos/keyboard.h"
#include "pc/end/args.h"
#include "pc/end/charset.h"
#include "pc/end/console_output.h"
#include "pc/end/ending.h"
#include "pc/end/guard.h"
#include "pc/end/language.h"
#include "pc/end/message.h"
#include "pc/end/standing.h"

namespace console {
namespace {

constexpr int kBreakEchoWaitMs = 100;

}  // namespace

void Start() {
  language::Start();
  charset::Start();
}

std::string Convert(std::string_view utf8) { return charset::ToConsole(utf8); }

void SetFdForTesting(int fd) {
  console_output::Flush();
  console_output::SetFd(fd);
}
int Fd() { return console_output::Fd(); }
void Flush() { console_output::Flush(); }

}  // namespace console

namespace {

void WriteBytes(std::string_view bytes, const SourcePlace& where) {
  console_output::Put(bytes, where);
  ActOnPendingBreak();
}

}  // namespace

void WriteText(std::string_view text, SourcePlace where) {
  // ASCII, and anything in a UTF-8 locale, goes as it is, without a copy.
  if (!charset::Changes(text)) {
    WriteBytes(text, where);
    return;
  }
  WriteBytes(charset::ToConsole(text), where);
}

void WriteTextUnconverted(std::string_view text, SourcePlace where) { WriteBytes(text, where); }

void WriteLine(std::string_view text, SourcePlace where) {
  std::string line(text);
  line += "\r\n";
  WriteText(line, where);
}

std::string FormatNumber(uint16_t value, uint8_t width) {
  char digits[8];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value = static_cast<uint16_t>(value / 10);
  } while (value != 0);
  std::string text(width > n ? width - n : 0, ' ');
  while (n > 0) text += digits[--n];
  return text;
}

void WriteNumber(uint16_t value, uint8_t width, SourcePlace where) {
  WriteText(FormatNumber(value, width), where);
}

void ActOnPendingBreak() {
  if (guard::Lapsed()) guard::EndForLapse();
  if (ProgrammerPowered() && TakeStopToTell()) {
    PlatformMessage(Fill(TrEn("Ctrl-Z held until the programming voltage is off (about %s s)"),
                         {std::to_string(standing::SecondsLeft())}));
  }
  if (!ProgrammerPowered()) {
    if (int stop = TakeDeferredStop()) {
      console_output::Flush();
      keyboard::StopForJobControl(stop);
    }
  }
  if (!BreakPending()) return;
  // With the voltage on, the programmer is made safe first: the waits below are on a
  // console that may be a pipe nobody reads.
  if (ProgrammerPowered()) RunSafeEndHook();
  // The text is on the screen before the break is acted on, as far as the console takes it
  // in the time the echo gets.
  console_output::FlushBriefly(console::kBreakEchoWaitMs);
  if (int signal = PendingEndSignal()) {
    standing::Tell();
    EndBySignal(signal);
  }
  ClearBreak();
  keyboard::DiscardWaiting();
  // The console may be a full pipe that will never drain; the echo must not hold up
  // the end.
  struct pollfd p = {console::Fd(), POLLOUT, 0};
  if (poll(&p, 1, EndWaitMs(console::kBreakEchoWaitMs)) > 0 && (p.revents & POLLOUT) != 0) {
    WriteAllUnlessBreak(console::Fd(), "^C\r\n");
  }
  standing::Tell();
  EndProcess(exit_code::kBreak);
}
