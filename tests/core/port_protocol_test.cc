// Register sequences of the port protocol, for each of the three tools.
#include "core/port_protocol.h"

#include <gtest/gtest.h>

#include <functional>

#include "pc/machine/io_bus.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_state.h"

namespace {

// Compares the port accesses of each protocol operation, in order, with sequences built from a few
// short patterns. The fixture puts a recording port on the bus, so an operation's traffic lands in
// log_ and its status reads are fed from a script. The tool kind and the port base are globals
// that the operations read, so a test sets them before it calls anything. The log is emptied
// between cases, since it only ever grows.
const std::vector<PortAccess> kLatch = {C(3), C(1)};
const std::vector<PortAccess> kStrobe = {C(0), C(1)};
// Three strobes with data bit 6 low, high and low again, while bit 4 stays high throughout.
const std::vector<PortAccess> kShift =
    Concat({{D(0x10)}, kStrobe, {D(0x50)}, kStrobe, {D(0x10)}, kStrobe});

std::vector<PortAccess> Cmd(uint8_t v) { return Concat({{D(v)}, kLatch}); }

class PortProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetStandInPc();
    ResetToolState();
    auto dev = std::make_unique<RecordingPort>(&log_);
    // The bus owns the port after the move, so the plain pointer is taken first; tests use it to
    // fill the status script.
    port_ = dev.get();
    bus::Attach(0, std::move(dev));
    ProgrammerPort = kLpt1Base;
  }
  void TearDown() override {
    ResetStandInPc();
    ResetToolState();
  }

  std::vector<PortAccess> log_;
  RecordingPort* port_ = nullptr;
};

// The operation is stored, not run, because its traffic depends on ThisTool, which the test loop
// sets just before the call.
struct SequenceCase {
  const char* name;
  ToolKind tool;
  std::function<void()> run;
  std::vector<PortAccess> expected;
};

const ToolKind kPut = ToolKind::kChipPut;
const ToolKind kGet = ToolKind::kChipGet;
const ToolKind kChk = ToolKind::kChipChk;

std::vector<SequenceCase> Cases() {
  std::vector<SequenceCase> cases = {
      {"SetLineReset1", kPut, [] { SetLine(RESET, 1); }, Cmd(0x0F)},
      {"SetLineOe0", kGet, [] { SetLine(OE_N, 0); }, Cmd(0x08)},
      {"VppOn", kPut, [] { SetVpp(1); }, Cmd(0x06)},
      {"VppOff", kChk, [] { SetVpp(0); }, Cmd(0x07)},
      {"StepPut", kPut, [] { StepAddress(); }, Concat({Cmd(0x0C), Cmd(0x0D)})},
      {"StepGet", kGet, [] { StepAddress(); }, Concat({Cmd(0x1C), Cmd(0x1D)})},
      {"StepChk", kChk, [] { StepAddress(); }, Concat({Cmd(0x1C), Cmd(0x1D)})},
      {"NarrowPut2", kPut, [] { SetHighAddress(2, AddressForm::kNarrow); },
       Concat({Cmd(0x00), Cmd(0x03)})},
      {"NarrowPut6IgnoresBit2", kPut, [] { SetHighAddress(6, AddressForm::kNarrow); },
       Concat({Cmd(0x00), Cmd(0x03)})},
      {"NarrowGet2", kGet, [] { SetHighAddress(2, AddressForm::kNarrow); },
       Concat({Cmd(0x00), Cmd(0x03), Cmd(0x05)})},
      {"NarrowChk6", kChk, [] { SetHighAddress(6, AddressForm::kNarrow); },
       Concat({Cmd(0x00), Cmd(0x03), Cmd(0x05)})},
      {"LoadDataLatch", kPut, [] { LoadDataLatch(0xAA); }, Concat({{D(0xAA)}, kStrobe})},
      {"LoadSerialReaderNoControl", kGet, [] { LoadSerialReader(); }, {D(0x00), D(0x10)}},
      {"ShiftSerialReader", kChk, [] { ShiftSerialReader(); }, kShift},
  };
  // The wide form is the same in every tool.
  for (ToolKind tool : {kPut, kGet, kChk}) {
    cases.push_back({"Wide5", tool, [] { SetHighAddress(5, AddressForm::kWide); },
                     Concat({Cmd(0x01), Cmd(0x02), Cmd(0x05)})});
  }
  return cases;
}

TEST_F(PortProtocolTest, EachOperationWritesItsRegisterSequence) {
  for (const SequenceCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    ThisTool = c.tool;
    log_.clear();
    c.run();
    EXPECT_EQ(log_, c.expected);
  }
}

TEST_F(PortProtocolTest, ReadSerialByteTakesBit7MsbFirstAndIgnoresOtherBits) {
  struct Case {
    std::vector<uint8_t> status;
    uint8_t raw;
  } cases[] = {
      // Bit 7 at 1, 0, 1, 0, ... with noise in bits 0 to 6.
      {{0x80 | 0x3F, 0x41, 0xC0, 0x7F, 0x80, 0x00, 0xFF, 0x40}, 0xAA},
      {{0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F}, 0x00},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80}, 0xFF},
  };
  for (const Case& c : cases) {
    log_.clear();
    port_->status_script.assign(c.status.begin(), c.status.end());
    EXPECT_EQ(ReadSerialByte(), c.raw);
    // Each status read is followed by a full shift; the last access leaves data 0x10 and
    // control 1.
    std::vector<PortAccess> expected;
    for (uint8_t s : c.status) expected = Concat({expected, {S(s)}, kShift});
    EXPECT_EQ(log_, expected);
  }
}

TEST_F(PortProtocolTest, ReadCompareBitIsStatusBit6Alone) {
  // 0xBF has every bit but 6 set and still reads 0, which shows that the neighbours do not leak
  // in.
  port_->status_script = {0x40, 0xBF, 0x7F, 0x00};
  EXPECT_EQ(ReadCompareBit(), 1);
  EXPECT_EQ(ReadCompareBit(), 0);
  EXPECT_EQ(ReadCompareBit(), 1);
  EXPECT_EQ(ReadCompareBit(), 0);
}

TEST_F(PortProtocolTest, OperationsUseTheDetectedPortBase) {
  std::vector<PortAccess> lpt2_log;
  bus::Attach(1, std::make_unique<RecordingPort>(&lpt2_log));
  ProgrammerPort = kLpt2Base;
  SetLine(CE_N, 1);
  // The port at the first base stays silent, so the base is taken from ProgrammerPort at the time
  // of the call.
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(lpt2_log, Cmd(0x0B));
}

TEST_F(PortProtocolTest, SafeEndWritesAreTheSafeLinesAsSetLineLatchesThem) {
  // Replayed as bare writes they must be the very accesses the protocol makes: control at
  // rest, then CE_N, OE_N, VPP_N and RESET inactive, on the port the programmer answered.
  for (uint16_t base : {kLpt1Base, kLpt2Base}) {
    SCOPED_TRACE(base);
    std::vector<PortAccess> replayed, expected;
    // A fresh recorder replaces the one in this slot for each half, so the replayed writes and the
    // protocol's own writes land in separate logs.
    bus::Attach(base == kLpt1Base ? 0 : 1, std::make_unique<RecordingPort>(&replayed));
    ProgrammerPort = base;
    for (const PortWrite& w : SafeEndWrites()) PortOut(w.port, w.value);
    bus::Attach(base == kLpt1Base ? 0 : 1, std::make_unique<RecordingPort>(&expected));
    PortOut(base + 2, 0x01);
    for (uint8_t line : {CE_N, OE_N, VPP_N, RESET}) SetLine(line, 1);
    EXPECT_EQ(replayed, expected);
    // The literal sequence is checked too; otherwise the two sides could change together and still
    // agree.
    EXPECT_EQ(expected, Concat({{C(1)}, Cmd(0x0B), Cmd(0x09), Cmd(0x07), Cmd(0x0F)}));
  }
}

}  // namespace
