// Keyboard poll over standard input.
#include "pc/dos/keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "pc/end/console_output.h"
#include "pc/end/ending.h"

namespace keyboard {
namespace {

constexpr int kPollLingerMs = 10;

volatile sig_atomic_t g_saved = 0;
struct termios g_saved_termios;
struct termios g_raw_termios;

}  // namespace

void Start() {
  if (!isatty(0) || tcgetattr(0, &g_saved_termios) != 0) return;
  g_saved = 1;
  g_raw_termios = g_saved_termios;
  // ISIG stays on: Ctrl-C must still reach the tool as a signal.
  g_raw_termios.c_lflag &= ~(ICANON | ECHO);
  // Without NOFLSH the terminal throws away, at Ctrl-C, the text it has not shown yet: a
  // slow terminal then loses a field's second half. Typed keys the break drops itself.
  g_raw_termios.c_lflag |= NOFLSH;
  g_raw_termios.c_cc[VMIN] = 1;
  g_raw_termios.c_cc[VTIME] = 0;
  tcsetattr(0, TCSANOW, &g_raw_termios);
}

void TakeKeysFromTerminal() {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  if (fd != 0) {
    int moved = dup2(fd, 0);
    close(fd);
    if (moved < 0) return;
  }
  Start();
}

void StopForJobControl(int signal) {
  int errno_before = errno;
  bool taken = g_saved != 0;
  if (taken) tcsetattr(0, TCSANOW, &g_saved_termios);
  struct sigaction dfl = {}, ours;
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signal, &dfl, &ours);
  sigset_t only, before;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, &before);
  raise(signal);
  // Continued (fg, bg or SIGCONT).
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(signal, &ours, nullptr);
  if (taken) Retake();
  errno = errno_before;
}

void Retake() {
  if (g_saved == 0) return;
  // The shell may have changed the settings while the tool was stopped; they are the ones
  // to put back at the end.
  struct termios now;
  if (tcgetattr(0, &now) == 0 && (now.c_lflag & (ICANON | ECHO)) != 0) g_saved_termios = now;
  tcsetattr(0, TCSANOW, &g_raw_termios);
}

void Restore() {
  if (g_saved == 0) return;
  // TCSANOW, not TCSAFLUSH: keys typed after the prompt's answer belong to the shell.
  tcsetattr(0, TCSANOW, &g_saved_termios);
  g_saved = 0;
}

void TakeKey() {
  if (!isatty(0)) return;
  // A break also ends the wait, with no key to read: look before reading.
  struct pollfd p = {0, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return;
  char keys[64];
  (void)!read(0, keys, sizeof keys);
}

void DiscardWaiting() {
  if (isatty(0)) tcflush(0, TCIFLUSH);
}

bool FromTerminal() { return isatty(0) != 0; }

namespace {

constexpr char kCtrlD = 0x04;

Answer TakeTerminalKeys() {
  struct pollfd p = {0, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return Answer::kKey;
  char keys[64];
  ssize_t n = read(0, keys, sizeof keys);
  for (ssize_t i = 0; i < n; ++i) {
    if (keys[i] == kCtrlD) return Answer::kEndOfInput;
  }
  return Answer::kKey;
}

// One byte of standard input: 1 when `c` holds it, 0 at the end of input (or with none at
// all), -1 when none has come yet.
int ReadInputByte(char& c) {
  struct pollfd p = {0, POLLIN, 0};
  int ready = poll(&p, 1, kPollLingerMs);
  if (ready == 0 || (ready < 0 && errno == EINTR)) return -1;
  if (ready < 0 || (p.revents & POLLNVAL) != 0) return 0;
  ssize_t n = read(0, &c, 1);
  if (n < 0 && errno == EINTR) return -1;
  return n > 0 ? 1 : 0;
}

// One line, read a byte at a time so nothing of the next answer is taken; a writer that
// stops halfway is waited for, a break ends the wait.
Answer TakeInputLine() {
  bool any = false;
  while (!BreakPending()) {
    char c = 0;
    int got = ReadInputByte(c);
    if (got == 0) return any ? Answer::kKey : Answer::kEndOfInput;
    if (got < 0) continue;
    any = true;
    if (c == '\n') return Answer::kKey;
  }
  return Answer::kKey;
}

}  // namespace

Answer TakeAnswer() {
  if (BreakPending()) return Answer::kKey;
  return FromTerminal() ? TakeTerminalKeys() : TakeInputLine();
}

}  // namespace keyboard

bool KeyWaiting() {
  // The prompt is on the screen before the tool waits for the answer.
  console_output::Flush();
  if (BreakPending()) return true;
  struct pollfd p = {0, POLLIN, 0};
  int n = poll(&p, 1, keyboard::kPollLingerMs);
  if (BreakPending()) return true;
  // POLLHUP (end of input) and POLLNVAL (no input at all) count as keys as well, so an
  // unattended run does not hang at its prompt.
  return n > 0 && p.revents != 0;
}
