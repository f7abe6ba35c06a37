// Where the chip stands.
#include "pc/end/standing.h"

#include <poll.h>

#include <utility>

#include "pc/end/console_output.h"
#include "pc/end/ending.h"
#include "pc/end/language.h"
#include "pc/end/message.h"

namespace standing {
namespace {

constexpr int kConsoleWaitMs = 100;

std::string g_line;
// Empty for a line told as it is.
std::string g_at_start;
uint32_t g_reached = 0;
uint64_t g_ns_left = 0;
std::string g_told;
constexpr uint64_t kNsPerS = 1000000000;

}  // namespace

void Set(std::string line) { Count(std::move(line), ""); }

void Count(std::string line, std::string at_start) {
  g_line = std::move(line);
  g_at_start = std::move(at_start);
  g_reached = 0;
}

void Estimate(uint64_t ns_left) { g_ns_left = ns_left; }

uint32_t SecondsLeft() { return static_cast<uint32_t>((g_ns_left + kNsPerS - 1) / kNsPerS); }

void Reach(uint32_t address) { g_reached = address; }

void Clear() { Set(""); }

std::string Line() {
  if (g_at_start.empty()) return g_line;
  if (g_reached == 0) return g_at_start;
  uint16_t reached = static_cast<uint16_t>(g_reached);
  return Fill(g_line, {HexAddress(reached), HexAddress(static_cast<uint16_t>(reached - 1))});
}

void Tell() {
  std::string line = Line();
  Clear();
  if (line.empty()) return;
  g_told = line;
  if (console_output::OnMainFlow()) console_output::TryFlush();
  // Said after the programmer is safe, at an end: a console nobody reads must not hold
  // that end up.
  struct pollfd p = {2, POLLOUT, 0};
  if (poll(&p, 1, EndWaitMs(kConsoleWaitMs)) > 0 && (p.revents & POLLOUT) != 0) {
    WriteAllUnlessBreak(2, PlatformLine(line));
  }
}

const std::string& Told() { return g_told; }

}  // namespace standing
