// Console output. The tools' texts are CP852 bytes; the terminal wants the locale's
// character set, so every write goes through iconv unless the locale is C/POSIX, where
// the bytes go out unchanged as they would on the DOS screen.
#include "pc/dos/console.h"

#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

#include "pc/dos/keyboard.h"
#include "pc/end/args.h"
#include "pc/end/console_output.h"
#include "pc/end/ending.h"
#include "pc/end/guard.h"

namespace console {
namespace {

constexpr int kBreakEchoWaitMs = 100;

// iconv_open's own "no descriptor": an integer made a pointer, as its interface has it.
const iconv_t kNoConversion = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)

iconv_t g_conv = kNoConversion;

bool Converting() { return g_conv != kNoConversion; }

}  // namespace

void Start() {
  if (Converting()) {
    iconv_close(g_conv);
    g_conv = kNoConversion;
  }
  setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || std::strcmp(codeset, "ANSI_X3.4-1968") == 0 ||
      std::strcmp(codeset, "IBM852") == 0 || std::strcmp(codeset, "CP852") == 0) {
    return;
  }
  std::string target = std::string(codeset) + "//TRANSLIT";
  g_conv = iconv_open(target.c_str(), "CP852");
}

std::string Convert(std::string_view cp852) {
  if (!Converting() || cp852.empty()) return std::string(cp852);
  iconv(g_conv, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  out.resize(cp852.size() * 4 + 16);
  char* in = const_cast<char*>(cp852.data());
  size_t in_left = cp852.size();
  char* o = out.data();
  size_t out_left = out.size();
  while (in_left > 0) {
    if (iconv(g_conv, &in, &in_left, &o, &out_left) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      size_t used = o - out.data();
      out.resize(out.size() * 2);
      o = out.data() + used;
      out_left = out.size() - used;
      continue;
    }
    // A byte the target cannot show: a question mark, as a terminal would.
    if (out_left == 0) continue;
    *o++ = '?';
    --out_left;
    ++in;
    --in_left;
  }
  out.resize(o - out.data());
  return out;
}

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
  // In the C locale the bytes go as they are, without a copy.
  if (!console::Converting()) {
    WriteBytes(text, where);
    return;
  }
  WriteBytes(console::Convert(text), where);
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
  if (int signal = PendingEndSignal()) EndBySignal(signal);
  ClearBreak();
  keyboard::DiscardWaiting();
  // The console may be a full pipe that will never drain; the echo must not hold up
  // the end.
  struct pollfd p = {console::Fd(), POLLOUT, 0};
  if (poll(&p, 1, console::kBreakEchoWaitMs) > 0 && (p.revents & POLLOUT) != 0) {
    WriteAll(console::Fd(), "^C\r\n");
  }
  EndProcess(exit_code::kBreak);
}
