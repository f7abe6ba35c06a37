// Console output. The tools' texts are UTF-8, the msgids of their catalogue and its
// translations alike; the terminal wants the locale's character set, so every write that is
// not plain ASCII goes through iconv, to code page 852 in the C/POSIX locale as the DOS
// screen had it, and not at all in a UTF-8 locale.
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
#include "pc/end/language.h"
#include "pc/end/message.h"
#include "pc/end/standing.h"

namespace console {
namespace {

constexpr int kBreakEchoWaitMs = 100;

// iconv_open's own "no descriptor": an integer made a pointer, as its interface has it.
const iconv_t kNoConversion = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)

iconv_t g_conv = kNoConversion;
// Until Start has read the locale the console is the C locale's: code page 852.
bool g_to_cp852 = true;

bool Converting() { return g_to_cp852 || g_conv != kNoConversion; }

bool Ascii(std::string_view text) {
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0x80) != 0) return false;
  }
  return true;
}

}  // namespace

void Start() {
  if (g_conv != kNoConversion) {
    iconv_close(g_conv);
    g_conv = kNoConversion;
  }
  setlocale(LC_CTYPE, "");
  language::Start();
  const char* codeset = nl_langinfo(CODESET);
  g_to_cp852 = codeset == nullptr || std::strcmp(codeset, "ANSI_X3.4-1968") == 0;
  if (!g_to_cp852 && std::strcmp(codeset, "UTF-8") == 0) return;
  std::string target = std::string(g_to_cp852 ? "CP852" : codeset) + "//TRANSLIT";
  g_conv = iconv_open(target.c_str(), "UTF-8");
}

std::string Convert(std::string_view utf8) {
  if (!Converting() || Ascii(utf8)) return std::string(utf8);
  if (g_conv == kNoConversion) g_conv = iconv_open("CP852//TRANSLIT", "UTF-8");
  if (g_conv == kNoConversion) return std::string(utf8);
  iconv(g_conv, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  out.resize(utf8.size() * 4 + 16);
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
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
    // A character the target cannot show, or a byte that is no UTF-8: one question mark,
    // as a terminal would show it.
    if (out_left == 0) continue;
    *o++ = '?';
    --out_left;
    do {
      ++in;
      --in_left;
    } while (in_left > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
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
  // ASCII, and anything in a UTF-8 locale, goes as it is, without a copy.
  if (!console::Converting() || console::Ascii(text)) {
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
  if (ProgrammerPowered() && TakeStopToTell()) {
    PlatformMessage(Fill(Tr("Ctrl-Z held until the programming voltage is off (about %s s)"),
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
  if (poll(&p, 1, console::kBreakEchoWaitMs) > 0 && (p.revents & POLLOUT) != 0) {
    WriteAllUnlessBreak(console::Fd(), "^C\r\n");
  }
  standing::Tell();
  EndProcess(exit_code::kBreak);
}
