// The simulated programmer driven at register level through the bus.
#include "sim/sim_programmer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <set>

#include "core/port_protocol.h"
#include "pc/machine/clock.h"
#include "pc/machine/io_bus.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_state.h"

namespace {

// Drives the simulated programmer with the tools' own port routines and compares what it answers
// with a chip file of known bytes. A test attaches a programmer to the bus, walks the address
// counter with GoTo, then reads with ReadChip or programs by loading the latch, switching the
// voltage on and giving a pulse. Time passes on the simulated clock, so pulse lengths are exact.
// The bus, the clock and the tool settings are global, which is why the fixture resets them around
// each test.
constexpr uint64_t kLongPulseNs = 200000;
constexpr uint64_t kShortPulseNs = 50000;

// Neither 0x00 nor 0xFF anywhere, and different in neighbouring pages.
uint8_t Pattern(uint32_t a) { return static_cast<uint8_t>(0x11 + (a * 7 + (a >> 12) * 13) % 0xE0); }

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetStandInPc();
    ResetToolState();
    ThisTool = ToolKind::kChipPut;
    ProgrammerPort = kLpt1Base;
  }
  // Runs before the fixture's members are destroyed, so the PC is reset while dir_ and the chip
  // file still exist.
  void TearDown() override {
    ResetStandInPc();
    ResetToolState();
  }

  // Attaches "sim:<descriptor with FILE replaced>" at LPT1; `fill` writes the chip file
  // first.
  SimProgrammer* Attach(const std::string& type, const std::string& options = "",
                        bool fill = true) {
    // Set even when fill is false, so a test can check that no file appeared at this path or open
    // it again later.
    chip_path_ = dir_.File("chip.bin");
    if (fill) {
      uint32_t size = TestChipSize(type);
      std::vector<uint8_t> bytes(size);
      for (uint32_t a = 0; a < size; ++a) bytes[a] = Pattern(a);
      WriteFileBytes(chip_path_, bytes);
    }
    std::string text = type + ":" + chip_path_ + (options.empty() ? "" : ":" + options);
    std::string error;
    bool busy = false;
    auto sim = OpenSimProgrammer(text, error, busy);
    EXPECT_TRUE(sim) << error;
    SimProgrammer* raw = sim.get();
    // The bus takes ownership here. The returned pointer is only borrowed and must not be used
    // once the programmer is detached.
    bus::Attach(0, std::move(sim));
    return raw;
  }

  // Clears the counter (starting a new pass) and walks to `address`.
  void GoTo(uint32_t address, AddressForm form) {
    // The counter only counts up, so each walk starts from zero. For 0x7123 that is 0x123 steps,
    // then page 7 on the high address lines.
    SetLine(RESET, 1);
    SetLine(RESET, 0);
    for (uint32_t i = 0; i < (address & 0xFFF); ++i) StepAddress();
    SetHighAddress(static_cast<int16_t>(address >> 12), form);
  }

  uint8_t ReadChip() {
    SetLine(OE_N, 0);
    SetLine(CE_N, 0);
    LoadSerialReader();
    // The serial reader delivers the data lines inverted, and the XOR turns them back. OE_N and
    // CE_N stay low afterwards, so the chip goes on driving the lines until a caller raises one of
    // them.
    return ReadSerialByte() ^ 0xFF;
  }

  // One programming pulse of `ns` at the current address with the latch already loaded.
  void Pulse27256(uint64_t ns) {
    // Output goes off first, so the chip does not drive the data lines against the latch. The
    // 27128 and 2764 also need A14_PGM low, which the caller has to set.
    SetLine(OE_N, 1);
    SetLine(CE_N, 0);
    pcclock::Advance(ns);
    SetLine(CE_N, 1);
  }

  TempDir dir_;
  std::string chip_path_;
};

TEST_F(SimTest, ControlLatchSetsOneLineAndIgnoresBit4) {
  SimProgrammer* sim = Attach("27256");
  for (uint8_t line = 0; line < 8; ++line) {
    SetLine(line, 0);
    for (uint8_t other = 0; other < 8; ++other) {
      // Lines not yet reached must still read 1, so a new programmer starts with all eight lines
      // high.
      EXPECT_EQ(sim->LineLevel(other), other <= line ? 0 : 1) << int(line) << " " << int(other);
    }
  }
  // Bit 4 set in a command byte (the read tools' StepAddress) still sets COUNT.
  PortOut(kLpt1Base, 0x1D);
  LatchPulse();
  // The loop left COUNT at 0, so a 1 can only come from this command.
  EXPECT_EQ(sim->LineLevel(COUNT), 1);
  // Lines keep their levels across strobes and the serial reader.
  LoadDataLatch(0x00);
  LoadSerialReader();
  ReadSerialByte();
  EXPECT_EQ(sim->LineLevel(RESET), 0);
  EXPECT_EQ(sim->LineLevel(COUNT), 1);
}

TEST_F(SimTest, DataLatchSurvivesCommandsAndEchoesThroughTheSerialReader) {
  SimProgrammer* sim = Attach("27256");
  // The probe: no line set first, no chip driving, the reader shows the latch inverted.
  LoadDataLatch(0xAA);
  LoadSerialReader();
  EXPECT_EQ(ReadSerialByte(), 0x55);
  LoadDataLatch(0x5A);
  SetHighAddress(3, AddressForm::kWide);
  SetLine(RESET, 0);
  StepAddress();
  EXPECT_EQ(sim->DataLatch(), 0x5A);
}

TEST_F(SimTest, CounterHeldByResetStepsOnceAndWrapsAt4096) {
  SimProgrammer* sim = Attach("27256");
  SetLine(RESET, 1);
  StepAddress();
  StepAddress();
  EXPECT_EQ(sim->Counter(), 0);
  SetLine(RESET, 0);
  for (int i = 0; i < 4095; ++i) StepAddress();
  EXPECT_EQ(sim->Counter(), 4095);
  // Step 4096 wraps to 0, as the counter has 12 bits. The higher address bits come from
  // SetHighAddress and get no carry.
  StepAddress();
  EXPECT_EQ(sim->Counter(), 0);
  // Moves the counter off 0 so that the next check shows RESET clearing it, not the wrap.
  StepAddress();
  SetLine(RESET, 1);
  EXPECT_EQ(sim->Counter(), 0);
}

TEST_F(SimTest, EachSocketIsWiredAsItsChip) {
  struct Case {
    const char* socket;
    AddressForm form;
    int16_t page;      // what the tool puts on lines 0 to 2
    uint16_t low;      // counter
    uint32_t address;  // the chip byte that answers
  } cases[] = {
      {"27256", AddressForm::kWide, 7, 0x123, 0x7123},
      {"27256", AddressForm::kWide, 4, 0xFFF, 0x4FFF},
      {"27128", AddressForm::kNarrow, 3, 0x010, 0x3010},
      // Line 2 is the program pin of a 27128, not an address line.
      {"27128", AddressForm::kWide, 5, 0x010, 0x1010},
      {"2764", AddressForm::kNarrow, 1, 0x200, 0x1200},
      // A 2764 has no A13: page 3 reads page 1.
      {"2764", AddressForm::kNarrow, 3, 0x200, 0x1200},
      {"2764", AddressForm::kNarrow, 2, 0x005, 0x0005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.socket) + " page " + std::to_string(c.page));
    // Each row attaches a new programmer to the same port and the same chip file, so the one from
    // the row before has to go first.
    ResetStandInPc();
    SimProgrammer* sim = Attach(c.socket);
    ThisTool = ToolKind::kChipGet;
    GoTo(c.page * 4096u + c.low, c.form);
    EXPECT_EQ(sim->ChipAddress(), c.address);
    EXPECT_EQ(ReadChip(), Pattern(c.address));
  }
}

TEST_F(SimTest, ChipDrivesTheDataLinesOnlyWithCeAndOeLow) {
  Attach("27256");
  GoTo(0x0042, AddressForm::kWide);
  LoadDataLatch(0x3C);
  // Pattern(0x42) is 0x1F, which differs from the latch's 0x3C, so each row shows which of the two
  // drives the lines.
  struct Case {
    uint8_t oe, ce, expected;
  } cases[] = {{0, 0, Pattern(0x42)}, {1, 0, 0x3C}, {0, 1, 0x3C}, {1, 1, 0x3C}};
  for (const Case& c : cases) {
    LoadDataLatch(0x3C);
    SetLine(OE_N, c.oe);
    SetLine(CE_N, c.ce);
    LoadSerialReader();
    EXPECT_EQ(ReadSerialByte() ^ 0xFF, c.expected) << int(c.oe) << int(c.ce);
  }
}

TEST_F(SimTest, CompareBitTellsLatchFromChipByte) {
  Attach("27256");
  GoTo(0x0100, AddressForm::kWide);
  SetLine(OE_N, 0);
  SetLine(CE_N, 0);
  LoadDataLatch(Pattern(0x100));
  EXPECT_EQ(ReadCompareBit(), 0);
  // One differing bit is enough to turn the compare bit to 1.
  LoadDataLatch(Pattern(0x100) ^ 0x04);
  EXPECT_EQ(ReadCompareBit(), 1);
}

TEST_F(SimTest, StatusBits0To5Change) {
  Attach("27256");
  std::set<uint8_t> seen;
  for (int i = 0; i < 16; ++i) seen.insert(PortIn(kLpt1Base + 1) & 0x3F);
  EXPECT_GT(seen.size(), 8u);
}

TEST_F(SimTest, ProgrammingOnlyClearsBitsAfterEnoughLongPulses) {
  SimProgrammer* sim = Attach("27256", "pulses=3");
  GoTo(0x0205, AddressForm::kWide);
  uint8_t before = Pattern(0x205);
  // Pattern(0x205) is 0x34, so the latch becomes 0xDB and the programmed cell 0x34 & 0xDB = 0x10.
  // Bits that are 0 in the cell and 1 in the latch must stay 0.
  uint8_t latch = static_cast<uint8_t>(~before | 0x5A);  // sets some bits, clears others
  LoadDataLatch(latch);
  SetVpp(1);
  Pulse27256(kLongPulseNs);
  Pulse27256(kShortPulseNs);  // too short: does not count
  Pulse27256(kLongPulseNs);
  // Two long pulses out of three have counted, so the cell is unchanged. This read in between must
  // not restart the count.
  EXPECT_EQ(ReadChip(), before);
  Pulse27256(kLongPulseNs);
  EXPECT_EQ(ReadChip(), before & latch);
  SetVpp(0);
  // The byte is in the file while the programmer is still attached.
  EXPECT_EQ(ReadFileBytes(chip_path_)[0x205], before & latch);
  EXPECT_FALSE(sim->Unplugged());
}

TEST_F(SimTest, ProgrammingNeedsVoltageAndTheSocketsProgramLines) {
  struct Case {
    const char* socket;
    AddressForm form;
    uint8_t vpp_on, pgm;
    bool programs;
  } cases[] = {
      // On a 27256 line 2 is A14, kept at 0 here.
      {"27256", AddressForm::kWide, 0, 0, false},   {"27256", AddressForm::kWide, 1, 0, true},
      {"27128", AddressForm::kNarrow, 1, 1, false},  // PGM inactive
      {"27128", AddressForm::kNarrow, 1, 0, true},  {"2764", AddressForm::kNarrow, 1, 0, true},
      {"2764", AddressForm::kNarrow, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.socket) + " vpp " + std::to_string(c.vpp_on) + " pgm " +
                 std::to_string(c.pgm));
    ResetStandInPc();
    Attach(c.socket);
    GoTo(0x0010, c.form);
    LoadDataLatch(0x00);
    SetVpp(c.vpp_on);
    // Comes after GoTo, which also sets the high address lines. On the 27256 the 0 keeps A14 low,
    // so the pulse still hits 0x0010.
    SetLine(A14_PGM, c.pgm);
    Pulse27256(kLongPulseNs);
    SetVpp(0);
    EXPECT_EQ(ReadChip(), c.programs ? 0x00 : Pattern(0x10));
  }
}

TEST_F(SimTest, StuckByteNeverTakesAValue) {
  Attach("27256", "stuck=0x20+33");
  for (uint32_t a : {0x20u, 33u}) {
    GoTo(a, AddressForm::kWide);
    LoadDataLatch(0x00);
    SetVpp(1);
    Pulse27256(kLongPulseNs);
    SetVpp(0);
    EXPECT_EQ(ReadChip(), Pattern(a));
  }
}

TEST_F(SimTest, WeakByteReadsInvertedBit0InEverySecondPass) {
  Attach("27128", "weak=0x1001");
  ThisTool = ToolKind::kChipGet;
  for (int pass = 1; pass <= 4; ++pass) {
    // The RESET pulse in GoTo is what starts a pass, so each turn of the loop is one.
    // Pattern(0x1001) is 0x25, and passes 2 and 4 read 0x24.
    GoTo(0x1000, AddressForm::kNarrow);
    EXPECT_EQ(ReadChip(), Pattern(0x1000));
    StepAddress();
    uint8_t expected = Pattern(0x1001) ^ (pass % 2 == 0 ? 0x01 : 0x00);
    EXPECT_EQ(ReadChip(), expected) << "pass " << pass;
  }
}

TEST_F(SimTest, StuckDataLineReadsAndProgramsAtItsLevel) {
  struct Case {
    const char* option;
    uint8_t bit;
    bool high;
  } cases[] = {{"dline=3:1", 0x08, true}, {"dline=6:0", 0x40, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    ResetStandInPc();
    Attach("27256", c.option);
    auto stuck = [&](uint8_t v) { return static_cast<uint8_t>(c.high ? v | c.bit : v & ~c.bit); };
    // The chip's byte, the latch's echo with the socket's outputs off, and the cell a
    // pulse of 0x00 leaves: the chip takes what its pins carry.
    GoTo(0x0123, AddressForm::kWide);
    EXPECT_EQ(ReadChip(), stuck(Pattern(0x123)));
    // Turns the chip off, so the reader sees the latch through the stuck line.
    SetLine(CE_N, 1);
    LoadDataLatch(0xA5 ^ c.bit);
    LoadSerialReader();
    EXPECT_EQ(ReadSerialByte() ^ 0xFF, stuck(0xA5 ^ c.bit));
    LoadDataLatch(0x00);
    SetVpp(1);
    Pulse27256(kLongPulseNs);
    SetVpp(0);
    // Looks at the cell in the file, because ReadChip would pass it through the stuck line again.
    EXPECT_EQ(ReadFileBytes(chip_path_)[0x123], stuck(0x00) & Pattern(0x123));
  }
}

TEST_F(SimTest, StuckAddressLineAnswersFromTheOtherHalf) {
  struct Case {
    const char* socket;
    const char* option;
    AddressForm form;
    uint32_t asked, answers;
  } cases[] = {
      {"27256", "aline=13:0", AddressForm::kWide, 0x6ABC, 0x4ABC},
      {"27256", "aline=0:1", AddressForm::kWide, 0x0010, 0x0011},
      {"2764", "aline=12:1", AddressForm::kNarrow, 0x0345, 0x1345},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.socket) + " " + c.option);
    ResetStandInPc();
    SimProgrammer* sim = Attach(c.socket, c.option);
    ThisTool = ToolKind::kChipGet;
    GoTo(c.asked, c.form);
    // With A13 held at 0, 0x6ABC loses 0x2000 and the chip answers from 0x4ABC.
    EXPECT_EQ(sim->ChipAddress(), c.answers);
    EXPECT_EQ(ReadChip(), Pattern(c.answers));
  }
}

TEST_F(SimTest, WithoutVoltageAtTheSocketNothingPrograms) {
  Attach("27256", "novpp");
  GoTo(0x0040, AddressForm::kWide);
  LoadDataLatch(0x00);
  SetVpp(1);
  Pulse27256(kLongPulseNs);
  SetVpp(0);
  EXPECT_EQ(ReadChip(), Pattern(0x40));
}

TEST_F(SimTest, FlakyByteReadsOffAtEveryOtherRead) {
  Attach("27256", "flaky=0x0201+0x0202");
  // Before any read the compare bit sees the cell as it is.
  GoTo(0x0201, AddressForm::kWide);
  LoadDataLatch(Pattern(0x201));
  SetLine(OE_N, 0);
  SetLine(CE_N, 0);
  EXPECT_EQ(ReadCompareBit(), 0);
  std::set<uint8_t> off_bits;
  for (int read = 1; read <= 4; ++read) {
    uint8_t first = ReadChip();
    StepAddress();
    uint8_t second = ReadChip();
    StepAddress();
    EXPECT_EQ(ReadChip(), Pattern(0x203)) << "a steady neighbour, read " << read;
    // Has to come before the continue below, since each round starts at 0x0201.
    GoTo(0x0201, AddressForm::kWide);
    if (read % 2 == 0) {
      EXPECT_EQ(first, Pattern(0x201));
      EXPECT_EQ(second, Pattern(0x202));
      continue;
    }
    uint8_t off_first = first ^ Pattern(0x201), off_second = second ^ Pattern(0x202);
    EXPECT_EQ(std::popcount(off_first), 1) << "read " << read;
    EXPECT_EQ(std::popcount(off_second), 1) << "read " << read;
    EXPECT_NE(off_first, off_second);
    off_bits.insert(off_first);
  }
  // Only reads 1 and 3 are off, and each adds its own bit.
  EXPECT_EQ(off_bits.size(), 2u) << "the bit moves from read to read";
}

TEST_F(SimTest, UnplugMakesThePortEmptyFromTheGivenAddressOn) {
  SimProgrammer* sim = Attach("27256", "unplug=0x0003");
  GoTo(0x0002, AddressForm::kWide);
  EXPECT_EQ(ReadChip(), Pattern(2));
  StepAddress();
  EXPECT_TRUE(sim->Unplugged());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(PortIn(kLpt1Base + 1), 0x7F);
  // Nothing reaches the programmer any more.
  SetLine(RESET, 1);
  // GoTo left RESET at 0, and the command just sent did not change it.
  EXPECT_EQ(sim->LineLevel(RESET), 0);
}

TEST_F(SimTest, EmptySocketShowsTheDataLatchAndTouchesNoFile) {
  Attach("27256", "nochip", /*fill=*/false);
  GoTo(0x0300, AddressForm::kWide);
  LoadDataLatch(0x6B);
  SetLine(OE_N, 0);
  SetLine(CE_N, 0);
  LoadSerialReader();
  EXPECT_EQ(ReadSerialByte(), 0x6B ^ 0xFF);
  EXPECT_NE(access(chip_path_.c_str(), F_OK), 0);
}

TEST_F(SimTest, ProgrammedBytesPersistIntoTheNextProcess) {
  Attach("2764", "", /*fill=*/false);  // a new, erased chip
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    GoTo(0x0007, AddressForm::kNarrow);
    LoadDataLatch(0x96);
    SetVpp(1);
    SetLine(A14_PGM, 0);
    Pulse27256(kLongPulseNs);
    SetLine(A14_PGM, 1);
    SetVpp(0);
    // _exit runs no destructors and no further tests, so cleaning up is left to the parent.
    _exit(0);
  }
  // The child inherited the locked descriptor; drop ours so only the child holds it.
  bus::DetachAll();
  int status = 0;
  // The child's changes to lines and counter die with it, so only the chip file can carry the byte
  // over. Its hold on the file ends too, which lets the parent open it again.
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ResetStandInPc();
  std::string error;
  bool busy = false;
  auto sim = OpenSimProgrammer("2764:" + chip_path_, error, busy);
  ASSERT_TRUE(sim) << error;
  bus::Attach(0, std::move(sim));
  GoTo(0x0007, AddressForm::kNarrow);
  EXPECT_EQ(ReadChip(), 0x96);
  GoTo(0x0008, AddressForm::kNarrow);
  // The neighbour was never programmed and still reads as erased.
  EXPECT_EQ(ReadChip(), 0xFF);
}

}  // namespace
