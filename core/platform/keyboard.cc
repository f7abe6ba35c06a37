// Keyboard poll over standard input.
#include "core/platform/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "core/platform/ending.h"

namespace keyboard {
namespace {

constexpr int kPollLingerMs = 10;

bool g_saved = false;
struct termios g_saved_termios;

}  // namespace

void Start() {
  if (!isatty(0) || tcgetattr(0, &g_saved_termios) != 0) return;
  g_saved = true;
  struct termios raw = g_saved_termios;
  // ISIG stays on: Ctrl-C must still reach the tool as a signal.
  raw.c_lflag &= ~(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(0, TCSANOW, &raw);
}

void Restore() {
  if (!g_saved) return;
  // TCSANOW, not TCSAFLUSH: the key that ended the wait belongs to the shell.
  tcsetattr(0, TCSANOW, &g_saved_termios);
  g_saved = false;
}

void DiscardWaiting() {
  if (isatty(0)) tcflush(0, TCIFLUSH);
}

}  // namespace keyboard

bool KeyWaiting() {
  if (BreakPending()) return true;
  struct pollfd p = {0, POLLIN, 0};
  int n = poll(&p, 1, keyboard::kPollLingerMs);
  if (BreakPending()) return true;
  // POLLHUP (end of input) and POLLNVAL (no input at all) count as keys as well, so an
  // unattended run does not hang at its prompt.
  return n > 0 && p.revents != 0;
}
