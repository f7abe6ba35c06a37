// A tool's passes run in process: the simulator at LPT1 on the virtual clock, the chip type
// as an accepted command line sets it, the console and the English lines each into a file
// the test reads back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/port_protocol.h"
#include "sim/sim_programmer.h"
#include "tests/support/test_support.h"

class PassFixture {
 public:
  PassFixture();
  ~PassFixture();
  PassFixture(const PassFixture&) = delete;
  PassFixture& operator=(const PassFixture&) = delete;

  // A `type` chip holding `chip` at LPT1 for `tool`; `sim_options` follow the chip file in
  // the descriptor (":stuck=0x0123"). Null, with a test failure, when it cannot be had.
  const SimProgrammer* Attach(ToolKind tool, const char* type, const std::vector<uint8_t>& chip,
                              const std::string& sim_options = "");
  // What the chip file holds, once the programmer is detached.
  std::vector<uint8_t> ChipAfter();
  // The console's bytes so far.
  std::string Console();
  // The English lines hold `part`; for an empty one, no line was told.
  void ExpectTold(const std::string& part);
  // The port's side after a pass: the chip deselected and the voltage off, whatever the
  // verdict, unless the cable came out (the programmer then keeps the lines it last took).
  static void ExpectProgrammerSafe(const SimProgrammer& port);

  TempDir dir;

 private:
  int console_fd_ = -1;
  int saved_stderr_ = -1;
  int saved_stdin_ = -1;
};
