// chipput run end to end on the simulator.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "tests/e2e/e2e_util.h"
#include "tests/support/load_files.h"
#include "tests/support/test_names.h"
#include "tests/support/test_support.h"

namespace {

// Runs chipput on simulated chips and judges each run by its console text, the chip file it leaves
// and the trace of its port traffic. Run prepares the command and the simulator settings, and a
// test may write the chip file first to give the chip old contents. Load turns the trace into
// timed command bytes for checks of order and duration; ReplayTrace goes further and follows the
// line levels and the address counter to tell which bytes were pulsed. A test that runs the tool
// more than once must call Fresh in between, since chip and trace share fixed names within one
// test.
constexpr double kTickUs = 498.666;

uint32_t SizeOfType(const std::string& type) { return TestChipSize(type); }

// The address takes five columns, the percentage four and the sign one, so ten backspaces bring
// the cursor back to the start for the next field. Field(5, 9) gives "    5   9%" and then the
// backspaces.
std::string Field(unsigned a, unsigned percent) {
  char text[32];
  snprintf(text, sizeof text, "%5u%4u%%", a, percent);
  return text + std::string(10, '\b');
}

// Progress fields of a power-of-two image, where the percentage is the plain integer part.
std::string ProgressFields(uint32_t size) {
  std::string text;
  // The byte in hand counts as done, so the last address shows 100%. For 64 bytes, address 5 gives
  // 600 / 64, which is 9.
  for (uint32_t a = 0; a < size; ++a) text += Field(a, 100 * (a + 1) / size);
  return text;
}

struct Trace {
  std::vector<TraceEntry> entries;
  // Moments (µs) at which each command byte was latched.
  std::vector<std::pair<double, unsigned>> commands;
};

// A command is whatever the data port last held when control value 3 was written, so the latest
// data write is remembered along the way. Data strobed with control 0, as the data latch and the
// serial reader do, is never taken for a command.
Trace Load(const std::string& path) {
  Trace t{ReadTrace(path), {}};
  unsigned data = 0;
  for (const TraceEntry& e : t.entries) {
    if (!e.out) continue;
    if (e.port == 0x378) data = e.value;
    if (e.port == 0x37A && e.value == 0x03) t.commands.push_back({e.us, data});
  }
  return t;
}

// Finds the first moment strictly later than `after`, so calls can be nested to ask for one
// command after another. The result is -1 when there is none, and -1 as `after` searches from the
// beginning; callers therefore check that the result is above 0 or compare differences.
double FirstTime(const Trace& t, unsigned command, double after = -1) {
  for (const auto& [us, c] : t.commands) {
    if (c == command && us > after) return us;
  }
  return -1;
}

// The `n` commands that end where the voltage went off after its last switching on: how a
// pass ended, before the explanation of a failure read the chip again.
std::vector<unsigned> CommandsToVoltageOff(const Trace& t, size_t n) {
  size_t on = t.commands.size();
  for (size_t i = 0; i < t.commands.size(); ++i) {
    if (t.commands[i].second == 0x06) on = i;
  }
  for (size_t i = on; i < t.commands.size(); ++i) {
    if (t.commands[i].second != 0x07 || i + 1 < n) continue;
    std::vector<unsigned> last;
    for (size_t k = i + 1 - n; k <= i; ++k) last.push_back(t.commands[k].second);
    return last;
  }
  return {};
}

std::vector<unsigned> LastCommands(const Trace& t, size_t n) {
  std::vector<unsigned> last;
  // The smaller of the two counts is subtracted because the index is unsigned and would wrap round
  // on a trace with fewer than n commands.
  for (size_t i = t.commands.size() - std::min(n, t.commands.size()); i < t.commands.size(); ++i) {
    last.push_back(t.commands[i].second);
  }
  return last;
}

// The timer bytes written to port 0x40, in order.
std::vector<unsigned> TimerBytes(const Trace& t) {
  std::vector<unsigned> bytes;
  for (const TraceEntry& e : t.entries) {
    if (e.out && e.port == 0x40) bytes.push_back(e.value);
  }
  return bytes;
}

class ChipputTest : public ::testing::Test {
 protected:
  ToolRun Run(const std::string& type, const std::string& options = "",
              const std::string& socket = "") {
    ToolRun run{"chipput", {image(), type}, {}, std::nullopt};
    std::string chip_type = socket.empty() ? type : socket;
    run.env = SimEnv(Sim(chip_type, chip(), options), trace());
    return run;
  }
  std::string chip() const { return dir_.File("chip.bin"); }
  std::string image() const { return dir_.File("image.bin"); }
  std::string trace() const { return dir_.File("trace"); }
  std::string Head(const std::string& type) {
    return "\r\n" + BannerOf("chipput") + "na LPT1\r\nVstavi EPROM " + type +
           " v programator in pritisni [space]\r\nProgramiranje...\r\n";
  }
  void Fresh() {
    std::remove(chip().c_str());
    std::remove(trace().c_str());
  }
  TempDir dir_;
};

// The literal is split after \x9F because a hexadecimal escape takes every hex digit that follows,
// and the next letter is an a.
const char kProgrammed[] =
    "\r\nProgramiranje uspe\xE7no kon\x9F"
    "ano\r\n\r\nVerifikacija...\r\n";
const char kVerified[] =
    "Verifikacija uspe\xE7no kon\x9F"
    "ano.\r\nVzami EPROM iz programatorja.\r\n";

// The chip sum line a successful run ends with, as the tests compute it: the whole chip
// as the run left it, and the image beside it when it is shorter.
std::string Sums(const std::vector<uint8_t>& chip, const std::vector<uint8_t>& image) {
  return "chipput: " + ChipSumText(chip, image) + "\n";
}

std::string Hex(unsigned value, int digits) {
  char text[16];
  snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

class ChipputTypeTest : public ChipputTest, public ::testing::WithParamInterface<TestChip> {};

TEST_P(ChipputTypeTest, ProgramsAndVerifiesEachType) {
  const uint32_t size = GetParam().size;
  const std::string type = GetParam().type;
  std::vector<uint8_t> bytes = FixtureBytes(size);
  WriteFileBytes(image(), bytes);
  ToolResult r = RunTool(Run(type));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFileBytes(chip()), bytes);
  EXPECT_EQ(r.err, Head(type) + ProgressFields(size) + kProgrammed + AddressFields(0, size - 1) +
                       kVerified + Sums(bytes, bytes));
  Trace t = Load(trace());
  // The success end, access by access after the last byte's compare: the reader's last
  // shift, the step past that byte, then CE_N, OE_N and RESET to 1, each latched once.
  std::vector<std::string> traffic = PortTraffic(t.entries, 0x378);
  auto last_read = std::find_if(traffic.rbegin(), traffic.rend(),
                                [](const std::string& a) { return a[0] == 's'; });
  std::vector<std::string> end(last_read.base(), traffic.end());
  EXPECT_EQ(end, (std::vector<std::string>{"d 10", "c 00", "c 01", "d 50", "c 00", "c 01",
                                           "d 10", "c 00", "c 01", "d 0c", "c 03", "c 01",
                                           "d 0d", "c 03", "c 01", "d 0b", "c 03", "c 01",
                                           "d 09", "c 03", "c 01", "d 0f", "c 03", "c 01"}));
  // Safe at the end: voltage off, chip deselected, counter held; timer back at 18.2 Hz.
  EXPECT_EQ(LastCommands(t, 3), (std::vector<unsigned>{0x0B, 0x09, 0x0F}));
  EXPECT_EQ(TimerBytes(t), (std::vector<unsigned>{0x53, 0x02, 0x00, 0x00}));
  EXPECT_GT(FirstTime(t, 0x07, FirstTime(t, 0x06)), 0);
}

INSTANTIATE_TEST_SUITE_P(Types, ChipputTypeTest, ::testing::ValuesIn(kTestChips), ChipRowName());

TEST_F(ChipputTest, OneByteImage) {
  WriteFileBytes(image(), {0x5A});
  ToolResult r = RunTool(Run("27256"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, Head("27256") + "    0 100%" + std::string(10, '\b') + kProgrammed +
                       AddressFields(0, 0) + kVerified + Sums(ReadFileBytes(chip()), {0x5A}));
  std::vector<uint8_t> burnt = ReadFileBytes(chip());
  EXPECT_EQ(burnt[0], 0x5A);
  EXPECT_EQ(burnt[1], 0xFF);
}

TEST_F(ChipputTest, ShortImageLeavesTheRestOfTheChipUntouched) {
  std::vector<uint8_t> before(32768, 0xFF);
  // The filling runs from 0x44 to 0xB3 and is never 0xFF, so each old byte has bits that a stray
  // pulse or an erased chip would visibly change.
  for (uint32_t a = 8192; a < 32768; ++a) before[a] = static_cast<uint8_t>(0x44 + a % 0x70);
  WriteFileBytes(chip(), before);
  std::vector<uint8_t> bytes = FixtureBytes(8192);
  WriteFileBytes(image(), bytes);
  ToolResult r = RunTool(Run("27256"));
  EXPECT_EQ(r.exit_code, 0);
  std::vector<uint8_t> after = ReadFileBytes(chip());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), after.begin()));
  EXPECT_TRUE(std::equal(before.begin() + 8192, before.end(), after.begin() + 8192));
}

TEST_F(ChipputTest, HundredByteImagePercentages) {
  WriteFileBytes(image(), FixtureBytes(100));
  ToolResult r = RunTool(Run("2764"));
  EXPECT_EQ(r.exit_code, 0);
  std::string fields;
  for (unsigned a = 0; a < 100; ++a) fields += Field(a, a == 52 ? 52 : a == 58 ? 58 : a + 1);
  EXPECT_EQ(r.err, Head("2764") + fields + kProgrammed + AddressFields(0, 99) + kVerified +
                       Sums(ReadFileBytes(chip()), FixtureBytes(100)));
}

TEST_F(ChipputTest, VoltageSettlesASecondAndPulsesLast4nTicks) {
  // n is the number of pulses the simulated byte needs before it reads right. 24 is the largest
  // count that succeeds; the failure table below shows 25 failing.
  for (int n : {1, 3, 24}) {
    SCOPED_TRACE(n);
    Fresh();
    WriteFileBytes(image(), FixtureBytes(4));
    ToolResult r = RunTool(Run("27256", "pulses=" + std::to_string(n)));
    EXPECT_EQ(r.exit_code, 0);
    Trace t = Load(trace());
    double voltage_on = FirstTime(t, 0x06);
    // On a 27256 the pulse is carried by CE_N: 0x0A takes it low and 0x0B takes it high again.
    double pulse_on = FirstTime(t, 0x0A, voltage_on);
    double pulse_off = FirstTime(t, 0x0B, pulse_on);
    EXPECT_GE(pulse_on - voltage_on, 1000000.0);
    // For n = 3 this is 12 ticks, about 5984 µs. The margin of 20 µs is far below one tick, so a
    // tick too many or too few fails.
    EXPECT_NEAR(pulse_off - pulse_on, 4 * n * kTickUs, 20.0);
    EXPECT_EQ(TimerBytes(t), (std::vector<unsigned>{0x53, 0x02, 0x00, 0x00}));
  }
}

TEST_F(ChipputTest, PulsePatternOfTheProgramPinChips) {
  WriteFileBytes(image(), FixtureBytes(2));
  ToolResult r = RunTool(Run("27128", "pulses=2"));
  EXPECT_EQ(r.exit_code, 0);
  Trace t = Load(trace());
  double pulse_on = FirstTime(t, 0x04, FirstTime(t, 0x06));  // PGM low
  // The last PGM high of the byte ends its pulse, before CE_N goes high.
  double ce_off = FirstTime(t, 0x0B, pulse_on);
  double pgm_off = -1;
  // Each match overwrites the one before, so the last PGM high ahead of ce_off remains. Two pulses
  // make 8 ticks in all, about 3989 µs.
  for (const auto& [us, c] : t.commands) {
    if (c == 0x05 && us > pulse_on && us < ce_off) pgm_off = us;
  }
  EXPECT_NEAR(pgm_off - pulse_on, 8 * kTickUs, 20.0);
}

struct FailureCase : NamedRow {
  const char* options;
  bool preload_not_blank;
  unsigned address;
  bool verify;  // verify failure path rather than programming failure
  // What the failing byte reads, from what the image wants there.
  uint8_t (*reads)(uint8_t wanted);
  // The explanation that follows the failure line.
  const char* explained;
};

uint8_t ReadsErased(uint8_t) { return 0xFF; }
// The end of the failure line when the chip holds a 0 where the image has a 1.
std::string NeverTakes(uint8_t wanted, uint8_t reads) {
  if ((wanted & ~reads) == 0) return "";
  return "; the image has a 1 where the chip holds a 0, which no pulse can change: erase the "
         "chip under UV first, or let --check find such bytes before programming";
}
const FailureCase kFailureCases[] = {
    {"never verifies", "pulses=25", false, 0, false, ReadsErased,
     "nothing took: the chip reads 0xFF at all its 32768 bytes after programming; no "
     "programming voltage reaches it, it is not seated, or the socket is empty"},
    {"stuck byte", "stuck=5", false, 5, false, ReadsErased,
     "under-programmed: 1 byte holds 1s where the image has 0s (0x0005): the programming "
     "voltage, the pulses, or a tired chip"},
    // Each of the 24 pulses clears what it can; the bits UV must set stay clear.
    {"not blank", "", true, 6, false, [](uint8_t wanted) -> uint8_t { return 0x0F & wanted; },
     "not erased: 1 byte holds 0s where the image has 1s (0x0006), which no pulse can change; "
     "erase the chip under UV light"},
    {"weak byte", "weak=7", false, 7, true, [](uint8_t wanted) -> uint8_t { return wanted ^ 1; },
     "unstable: 1 byte reads differently from one reading to the next (0x0007): a weak or "
     "half-erased cell, or a loose contact"},
};

class ChipputFailureTest : public ChipputTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ChipputFailureTest, EndsSafelyWithExitCode1) {
  const FailureCase& c = GetParam();
  std::vector<uint8_t> not_blank(32768, 0xFF);
  not_blank[6] = 0x0F;  // the image wants 0x31 + 18 there: bits that only UV can set
  if (c.preload_not_blank) WriteFileBytes(chip(), not_blank);
  std::vector<uint8_t> bytes = FixtureBytes(64);
  WriteFileBytes(image(), bytes);
  ToolResult r = RunTool(Run("27256", c.options));
  EXPECT_EQ(r.exit_code, 1);
  Trace t = Load(trace());
  EXPECT_EQ(TimerBytes(t), (std::vector<unsigned>{0x53, 0x02, 0x00, 0x00}));
  EXPECT_GT(FirstTime(t, 0x07, FirstTime(t, 0x06)), 0);  // voltage off again
  uint8_t wanted = bytes[c.address];
  std::string where = Hex(c.address, 4), reads = Hex(c.reads(wanted), 2);
  if (c.verify) {
    std::string tail = AddressFields(c.address, c.address) +
                       "\r\nNapaka med verifikacijo\a\r\nchipput: verify: " + where + " reads " +
                       reads + ", the image has " + Hex(wanted, 2) + "\nchipput: " + c.explained +
                       "\n";
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    EXPECT_EQ(LastCommands(t, 3), (std::vector<unsigned>{0x0B, 0x09, 0x0F}));
  } else {
    std::string tail = Field(c.address, 100 * (c.address + 1) / 64) +
                       "\r\n Napaka med programiranjem \a\r\nchipput: byte " + where +
                       " did not take: wanted " + Hex(wanted, 2) + ", reads " + reads +
                       " after 24 pulses" + NeverTakes(wanted, c.reads(wanted)) +
                       "\nchipput: " + c.explained + "\n";
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    EXPECT_EQ(CommandsToVoltageOff(t, 4), (std::vector<unsigned>{0x0B, 0x09, 0x0F, 0x07}));
    // The explanation's reading leaves the chip deselected and its counter held.
    EXPECT_EQ(LastCommands(t, 3), (std::vector<unsigned>{0x0B, 0x09, 0x0F}));
  }
  EXPECT_EQ(r.err.find("Vzami"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Rows, ChipputFailureTest, ::testing::ValuesIn(kFailureCases), RowName());

TEST_F(ChipputTest, ImagesTheChipCannotTakeAreRefusedUntouched) {
  struct Case {
    uint32_t size;
    const char* type;
    std::string message;
    int code;
    std::string english;  // the line after it
  } cases[] = {
      {0, "27256", " je prazna!", 65, "the image is empty; there is nothing to program"},
      {8193, "2764", " je prevelika za EPROM 2764!", 65,
       "8193 bytes, more than a 2764 holds (8192); name the chip's type, or an image that fits"},
      {16384, "2764", " je prevelika za EPROM 2764!", 65,
       "16384 bytes, more than a 2764 holds (8192); name the chip's type, or an image that "
       "fits"},
      {16385, "27128", " je prevelika za EPROM 27128!", 65,
       "16385 bytes, more than a 27128 holds (16384); name the chip's type, or an image that "
       "fits"},
      {32769, "27256", " je prevelika za EPROM 27256!", 65,
       "32769 bytes, more than a 27256 holds (32768); name the chip's type, or an image that "
       "fits"},
      {65535, "27256", " je prevelika za EPROM 27256!", 65,
       "65535 bytes, more than a 27256 holds (32768); name the chip's type, or an image that "
       "fits"},
      // Past 16 bits the DOS program's count overflowed; the size is still the chip's refusal.
      {70000, "27256", " je prevelika za EPROM 27256!", 65,
       "70000 bytes, more than a 27256 holds (32768); name the chip's type, or an image that "
       "fits"},
      {5u << 20, "2764", " je prevelika za EPROM 2764!", 65,
       "5242880 bytes, more than a 2764 holds (8192); name the chip's type, or an image that "
       "fits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Fresh();
    WriteFileBytes(image(), FixtureBytes(c.size));
    ToolResult r = RunTool(Run(c.type));
    EXPECT_EQ(r.exit_code, c.code);
    std::string english = "chipput: " + image() + ": " + c.english + "\n";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "\r\n" + BannerOf("chipput") + "na LPT1\r\n\r\nDatoteka " + image() +
                         c.message + "\a\r\n" + english);
    EXPECT_FALSE(AnyLineCommand(ReadTrace(trace()), 0x378));
    EXPECT_EQ(ReadFileBytes(chip()), std::vector<uint8_t>(SizeOfType(c.type), 0xFF));
  }
}

// A size past 32 bits was told as 2147483647, the file length's ceiling: the line says the
// file's own.
TEST_F(ChipputTest, AnImageOfGibibytesIsToldItsTrueSize) {
  Fresh();
  WriteFileBytes(image(), {});
  ASSERT_EQ(truncate(image().c_str(), 3LL << 30), 0);  // sparse: no disk space taken
  ToolResult r = RunTool(Run("27256"));
  EXPECT_EQ(r.exit_code, 65);
  EXPECT_NE(r.err.find("Datoteka " + image() + " je prevelika za EPROM 27256!\a\r\nchipput: " +
                       image() + ": 3221225472 bytes, more than a 27256 holds (32768)"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(AnyLineCommand(ReadTrace(trace()), 0x378));
  std::remove(image().c_str());
}

// Images as assemblers and linkers leave them, and raw ones, each burnt and compared
// with the chip; a refused one leaves every line alone.
struct ImageCase : NamedRow {
  const char* type;
  std::string (*file)();
  std::vector<uint8_t> (*chip)();  // what the chip holds after; empty: refused
  std::string refusal;             // the line on the console, after "chipput: image.bin: "
};

std::vector<uint8_t> Erased(uint32_t size) { return std::vector<uint8_t>(size, 0xFF); }
std::vector<uint8_t> Gapped() {
  std::vector<uint8_t> chip = Erased(8192);
  std::vector<uint8_t> low = FixtureBytes(100), high = FixtureBytes(300);
  std::copy(low.begin(), low.end(), chip.begin());
  // The second block covers 0x1000 to 0x112B. Everything between the blocks and after them stays
  // 0xFF, as the load file says nothing about it.
  std::copy(high.begin(), high.end(), chip.begin() + 0x1000);
  return chip;
}

const ImageCase kImageCases[] = {
    {"raw", "2764",
     [] {
       std::vector<uint8_t> b = FixtureBytes(8192);
       return std::string(b.begin(), b.end());
     },
     [] { return FixtureBytes(8192); }, ""},
    {"intel hex", "2764",
     [] {
       return IntelHex({{0, FixtureBytes(8192)}});
     },
     [] { return FixtureBytes(8192); }, ""},
    {"s records", "27128",
     [] {
       return SRecords({{0, FixtureBytes(16384)}});
     },
     [] { return FixtureBytes(16384); }, ""},
    {"hex with gaps", "2764",
     [] {
       std::vector<uint8_t> high = FixtureBytes(300);
       return IntelHex({{0, FixtureBytes(100)}, {0x1000, high}});
     },
     Gapped, ""},
    {"full chip hex", "27256",
     [] {
       return IntelHex({{0, FixtureBytes(32768)}});
     },
     [] { return FixtureBytes(32768); }, ""},
    {"hex beyond the chip", "2764",
     [] {
       // 8192 bytes from 0xE000 end at 0xFFFF: the amount fits a 2764 but the addresses do not,
       // which is why the message can offer a base to subtract.
       return IntelHex({{0xE000, FixtureBytes(8192)}});
     },
     nullptr,
     "bytes at 0xE000-0xFFFF lie beyond the 2764 (0x0000-0x1FFF); they fit the 2764 at "
     "0xE000-0xFFFF: use --base=0xE000, or move them with srec_cat "},
    {"bad checksum later", "2764",
     [] {
       std::string text = IntelHex({{0, FixtureBytes(160)}});
       size_t line7 = 0;
       // After six line ends, line7 is the start of the seventh line. The character before that
       // line's own end is the last digit of its checksum, and changing it spoils just this
       // record. The six good lines before it show that nothing is programmed until the whole file
       // has been read.
       for (int i = 0; i < 6; ++i) line7 = text.find("\r\n", line7) + 2;
       text[text.find("\r\n", line7) - 1] ^= 0x01;
       return text;
     },
     nullptr,
     "line 7: checksum mismatch: the line has 0x19, the record needs 0x18; the load file is "
     "refused, nothing was programmed\n"},
};

class ChipputImageTest : public ChipputTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ChipputImageTest, BurnsWhatTheFileHolds) {
  const ImageCase& c = GetParam();
  std::string text = c.file();
  WriteFileBytes(image(), std::vector<uint8_t>(text.begin(), text.end()));
  ToolResult r = RunTool(Run(c.type));
  std::vector<uint8_t> burnt = ReadFileBytes(chip());
  if (c.chip != nullptr) {
    EXPECT_EQ(r.exit_code, 0) << r.err.substr(0, 300);
    EXPECT_EQ(burnt, c.chip());
  } else {
    EXPECT_EQ(r.exit_code, 65);
    // The text is searched for, not matched to its end, because the line about misplaced bytes
    // goes on with srec_cat arguments that the table does not list.
    EXPECT_NE(r.err.find("\r\n\r\nchipput: " + image() + ": " + c.refusal), std::string::npos)
        << r.err;
    EXPECT_FALSE(AnyLineCommand(ReadTrace(trace()), 0x378));
    EXPECT_EQ(burnt, Erased(TestChipSize(c.type)));
  }
  // The image itself is never written.
  EXPECT_EQ(ReadFileBytes(image()), std::vector<uint8_t>(text.begin(), text.end()));
}

INSTANTIATE_TEST_SUITE_P(Images, ChipputImageTest, ::testing::ValuesIn(kImageCases), RowName());

// What the programmer went through, replayed from the trace: the bytes that got program
// pulses, the data latch loads with the voltage on, and whether it went on at all.
struct Replay {
  std::set<unsigned> pulsed;
  int latch_loads_powered = 0;
  bool voltage_on = false;
  // VPP_N, OE_N, CE_N and RESET at the end.
  std::vector<unsigned> last_lines;
};

Replay ReplayTrace(const std::string& path, bool wide) {
  Replay r;
  unsigned data = 0, counter = 0;
  unsigned lines[8] = {0, 0, 0, 1, 1, 1, 0, 1};
  for (const TraceEntry& e : ReadTrace(path)) {
    if (!e.out) continue;
    if (e.port == 0x378) data = e.value;
    if (e.port != 0x37A) continue;
    bool powered = lines[3] == 0;
    // The serial reader strobes too, but only with the outputs on.
    if (e.value == 0x00 && powered && lines[4] == 1) ++r.latch_loads_powered;
    if (e.value != 0x03) continue;
    // The old level is kept because the counter steps on a rising edge; repeating the same level
    // must not count.
    unsigned line = (data >> 1) & 7, level = data & 1, before = lines[line];
    lines[line] = level;
    if (line == 3 && level == 0) r.voltage_on = true;
    // While RESET is 1 the counter stays at zero, and steps given in that state are ignored by the
    // test below.
    if (lines[7] == 1) counter = 0;
    if (line == 6 && before == 0 && level == 1 && lines[7] == 0) counter = (counter + 1) & 0xFFF;
    unsigned address = counter | lines[0] << 12 | lines[1] << 13 | (wide ? lines[2] << 14 : 0);
    // A pulse starts on the pulse line with the voltage on and the outputs off.
    bool starts = wide ? line == 5 && level == 0 && lines[4] == 1
                       : line == 2 && level == 0 && lines[5] == 0 && lines[4] == 1;
    // Being a set, it records a byte once however many pulses it gets.
    if (starts && powered) r.pulsed.insert(address);
  }
  r.last_lines = {lines[3], lines[4], lines[5], lines[7]};
  return r;
}

// `end` is not included, so equal bounds give an empty set.
std::set<unsigned> Range(unsigned first, unsigned end) {
  std::set<unsigned> s;
  for (unsigned a = first; a < end; ++a) s.insert(a);
  return s;
}

// The English lines of a run, in order, without the tool's name.
std::vector<std::string> EnglishLines(const std::string& err) {
  std::vector<std::string> lines;
  // Each piece starts 9 characters on, past "chipput: ", and the search resumes at the line's end.
  // If the last line has no end, `at` becomes npos and the next find stops the loop.
  for (size_t at = 0; (at = err.find("chipput: ", at)) != std::string::npos;) {
    size_t end = err.find('\n', at);
    lines.push_back(err.substr(at + 9, end - at - 9));
    at = end;
  }
  return lines;
}

// A 64-byte image on a 27256 in each of four states, under each option.
constexpr unsigned kSmart = 64;
enum class ChipHolds { kBlank, kTheImage, kBlockingBits, kPartOfIt };

// Builds the chip's contents before the run; all that a case does not set stays erased. The
// blocking bytes differ from the image only in bits that are already 0 on the chip, so no pulse
// can bring them closer to it.
std::vector<uint8_t> ChipBefore(ChipHolds holds) {
  std::vector<uint8_t> image = FixtureBytes(kSmart), chip(32768, 0xFF);
  switch (holds) {
    case ChipHolds::kBlank:
      break;
    case ChipHolds::kTheImage:
      std::copy(image.begin(), image.end(), chip.begin());
      break;
    case ChipHolds::kBlockingBits:
      chip[10] = 0x0F;  // the image has 0x4F: bit 6 needs UV
      chip[20] = 0x0D;  // the image has 0x6D
      break;
    case ChipHolds::kPartOfIt:
      // The first 32 of the 64 bytes match, so a run that skips has to pulse exactly addresses 32
      // to 63.
      std::copy(image.begin(), image.begin() + 32, chip.begin());
      break;
  }
  return chip;
}

struct OptionCase : NamedRow {
  const char* option;  // empty: the plain run
  ChipHolds holds;
  int code;
  std::set<unsigned> pulsed;
  std::vector<std::string> english;  // "SUMS" stands for the checksum line
  uint32_t burnt_up_to;              // the chip holds the image below this afterwards
};

const char kBlocked[] =
    "check: 2 bytes need erasing first (first at 0x000A: chip 0x0F, image 0x4F); erase the "
    "chip under UV light";

const OptionCase kOptionCases[] = {
    {"plain blank", "", ChipHolds::kBlank, 0, Range(0, 64), {"SUMS"}, 64},
    {"plain holding", "", ChipHolds::kTheImage, 0, Range(0, 64), {"SUMS"}, 64},
    {"plain blocking",
     "",
     ChipHolds::kBlockingBits,
     1,
     Range(0, 11),
     {"byte 0x000A did not take: wanted 0x4F, reads 0x0F after 24 pulses; the image has a 1 "
      "where the chip holds a 0, which no pulse can change: erase the chip under UV first, or "
      "let --check find such bytes before programming",
      "not erased: 2 bytes hold 0s where the image has 1s (0x000A, 0x0014), which no pulse can "
      "change; erase the chip under UV light"},
     10},
    {"plain part", "", ChipHolds::kPartOfIt, 0, Range(0, 64), {"SUMS"}, 64},
    {"check blank",
     "--check",
     ChipHolds::kBlank,
     0,
     Range(0, 64),
     {"check: 0 of 64 bytes already hold their value", "SUMS"},
     64},
    {"check holding",
     "--check",
     ChipHolds::kTheImage,
     0,
     Range(0, 64),
     {"check: 64 of 64 bytes already hold their value", "SUMS"},
     64},
    {"check blocking", "--check", ChipHolds::kBlockingBits, 1, {}, {kBlocked}, 0},
    {"check part",
     "--check",
     ChipHolds::kPartOfIt,
     0,
     Range(0, 64),
     {"check: 32 of 64 bytes already hold their value", "SUMS"},
     64},
    {"skip blank",
     "--skip-matching",
     ChipHolds::kBlank,
     0,
     Range(0, 64),
     {"check: 0 of 64 bytes already hold their value", "SUMS"},
     64},
    {"skip holding",
     "--skip-matching",
     ChipHolds::kTheImage,
     0,
     {},
     {"check: 64 of 64 bytes already hold their value; nothing to program", "SUMS"},
     64},
    {"skip blocking", "--skip-matching", ChipHolds::kBlockingBits, 1, {}, {kBlocked}, 0},
    {"skip part",
     "--skip-matching",
     ChipHolds::kPartOfIt,
     0,
     Range(32, 64),
     {"check: 32 of 64 bytes already hold their value", "SUMS"},
     64},
    {"verify only blank",
     "--verify-only",
     ChipHolds::kBlank,
     1,
     {},
     {"verify: 64 of 64 bytes differ; first at 0x0000 (chip 0xFF, image 0x31); then 0x0001, "
      "0x0002, 0x0003, 0x0004, 0x0005 and 58 more",
      "the chip reads 0xFF at all its 32768 bytes: it is blank, not seated, or the socket is "
      "empty"},
     0},
    {"verify only holding", "--verify-only", ChipHolds::kTheImage, 0, {}, {"SUMS"}, 64},
    {"verify only blocking",
     "--verify-only",
     ChipHolds::kBlockingBits,
     1,
     {},
     {"verify: 64 of 64 bytes differ; first at 0x0000 (chip 0xFF, image 0x31); then 0x0001, "
      "0x0002, 0x0003, 0x0004, 0x0005 and 58 more",
      "scattered cells: 64 bytes differ, both ways or in several bits (0x0000, 0x0001, 0x0002, "
      "0x0003, 0x0004 and 59 more)"},
     0},
    {"verify only part",
     "--verify-only",
     ChipHolds::kPartOfIt,
     1,
     {},
     {"verify: 32 of 64 bytes differ; first at 0x0020 (chip 0xFF, image 0x91); then 0x0021, "
      "0x0022, 0x0023, 0x0024, 0x0025 and 26 more",
      "not programmed: 32 bytes read 0xFF where the image has other values (0x0020, 0x0021, "
      "0x0022, 0x0023, 0x0024 and 27 more)"},
     32},
};

class ChipputOptionTest : public ChipputTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(ChipputOptionTest, PulsesOnlyWhatTheChipNeeds) {
  const OptionCase& c = GetParam();
  std::vector<uint8_t> bytes = FixtureBytes(kSmart), before = ChipBefore(c.holds);
  WriteFileBytes(image(), bytes);
  WriteFileBytes(chip(), before);
  ToolRun run = Run("27256");
  if (*c.option != '\0') run.args.insert(run.args.begin(), c.option);
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, c.code) << r.err.substr(r.err.size() > 400 ? r.err.size() - 400 : 0);
  std::vector<std::string> english = c.english;
  for (std::string& line : english) {
    if (line == "SUMS") line = ChipSumText(ReadFileBytes(chip()), bytes);
  }
  EXPECT_EQ(EnglishLines(r.err), english);

  Replay replay = ReplayTrace(trace(), true);
  EXPECT_EQ(replay.pulsed, c.pulsed);
  // Each byte pulsed had its latch loaded once; a skipped one had none.
  EXPECT_EQ(replay.latch_loads_powered, static_cast<int>(c.pulsed.size()));
  EXPECT_EQ(replay.voltage_on, !c.pulsed.empty());
  EXPECT_EQ(r.err.find("Programiranje...") != std::string::npos, !c.pulsed.empty());
  bool checks = std::string(c.option) == "--check" || std::string(c.option) == "--skip-matching";
  EXPECT_EQ(r.err.find("Branje...\r\n" + AddressFields(0, kSmart - 1) + "chipput: check: ") !=
                std::string::npos,
            checks);
  // The chip: the image where it took, its old contents elsewhere; 0x000A of the plain run
  // is what 24 pulses of 0x4F make of 0x0F.
  std::vector<uint8_t> after = ReadFileBytes(chip()), expected = before;
  for (uint32_t a = 0; a < c.burnt_up_to; ++a) expected[a] = bytes[a];
  if (std::string(c.name) == "plain blocking") expected[10] = 0x0F;
  EXPECT_EQ(after, expected);
  EXPECT_EQ(replay.last_lines, (std::vector<unsigned>{1, 1, 1, 1}));
}

INSTANTIATE_TEST_SUITE_P(Rows, ChipputOptionTest, ::testing::ValuesIn(kOptionCases), RowName());

// A smaller chip than the type named takes every byte to its end and fails just past it,
// where its address wraps: the line says the chip may be the smaller type. A failure
// anywhere else says nothing of the kind.
TEST_F(ChipputTest, AFailureAtASmallerChipsEndNamesIt) {
  struct Case {
    const char* type;
    const char* socket;  // with the simulator's options
    const char* fails_at;
    const char* hint;  // nullptr: none
    // The explanation from the chip read whole: copies of its first part.
    const char* explained;
  } cases[] = {
      {"27256", "2764", "byte 0x2000 ", "the chip may be smaller than 27256 (a 2764)",
       "the chip reads as 4 copies of 0x0000-0x1FFF: a 2764 in the socket, smaller than the "
       "27256 named, or address lines A13-A14 not reaching it"},
      {"27256", "27128", "byte 0x4000 ", "the chip may be smaller than 27256 (a 27128)",
       "address line A14 (chip pin 27) stuck or open, or a 27128 in the socket: every byte "
       "reads as the one 0x4000 away, and 16384 bytes differ from the image"},
      {"27128", "2764", "byte 0x2000 ", "the chip may be smaller than 27128 (a 2764)",
       "address line A13 (chip pin 26) stuck or open, or a 2764 in the socket: every byte "
       "reads as the one 0x2000 away, and 8192 bytes differ from the image"},
      {"27256", "27256:stuck=0x1234", "byte 0x1234 ", nullptr,
       "under-programmed: 1 byte holds 1s where the image has 0s (0x1234): the programming "
       "voltage, the pulses, or a tired chip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " on " + c.socket);
    Fresh();
    WriteFileBytes(image(), FixtureBytes(TestChipSize(c.type)));
    std::string socket = c.socket;
    std::string options = socket.find(':') == std::string::npos ? "" : socket.substr(6);
    ToolRun run = Run(c.type, options, socket.substr(0, socket.find(':')));
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.exit_code, 1);
    std::vector<std::string> english = EnglishLines(r.err);
    ASSERT_EQ(english.size(), 2u) << r.err.substr(r.err.rfind('\r'));
    EXPECT_EQ(english[1], c.explained);
    EXPECT_TRUE(english[0].starts_with(c.fails_at)) << english[0];
    if (c.hint != nullptr) {
      EXPECT_TRUE(english[0].ends_with(std::string("; every byte below it took, so ") + c.hint))
          << english[0];
    }
    EXPECT_EQ(english[0].find("smaller than") != std::string::npos, c.hint != nullptr);
  }
}

// --verify-only reads the whole range and counts what differs, where a plain run's verify
// pass stops at the first: the console shows every address, the line the first and the
// next few, and the chip is read only.
TEST_F(ChipputTest, VerifyOnlyCountsEveryDifference) {
  struct Case {
    std::vector<uint16_t> differ;
    const char* line;
    const char* explained;
  } cases[] = {
      {{0x0010},
       "verify: 1 of 256 bytes differs; first at 0x0010 (chip 0x7A, image IMAGE)",
       "scattered cells: 1 byte differs, both ways or in several bits (0x0010)"},
      {{0x0003, 0x0040, 0x0041, 0x00FF},
       "verify: 4 of 256 bytes differ; first at 0x0003 (chip 0x7A, image IMAGE); then 0x0040, "
       "0x0041, 0x00FF",
       "scattered cells: 4 bytes differ, both ways or in several bits (0x0003, 0x0040, 0x0041, "
       "0x00FF)"},
      {{0x0001, 0x0002, 0x0010, 0x0020, 0x0030, 0x0040, 0x0050, 0x00FE},
       "verify: 8 of 256 bytes differ; first at 0x0001 (chip 0x7A, image IMAGE); then 0x0002, "
       "0x0010, 0x0020, 0x0030, 0x0040 and 2 more",
       "scattered cells: 8 bytes differ, both ways or in several bits (0x0001, 0x0002, 0x0010, "
       "0x0020, 0x0030 and 3 more)"},
  };
  for (const Case& c : cases) {
    Fresh();
    std::vector<uint8_t> bytes = FixtureBytes(256), chip_bytes = bytes;
    for (uint16_t a : c.differ) {
      if (bytes[a] == 0x7A) bytes[a] = 0x5A;
      chip_bytes[a] = 0x7A;
    }
    chip_bytes.resize(32768, 0xFF);
    WriteFileBytes(image(), bytes);
    WriteFileBytes(chip(), chip_bytes);
    ToolRun run = Run("27256");
    run.args.insert(run.args.begin(), "--verify-only");
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.exit_code, 1);
    // What the image has at the first: the fixture's byte.
    char image_byte[8];
    snprintf(image_byte, sizeof image_byte, "0x%02X", bytes[c.differ[0]]);
    std::string line = c.line;
    line.replace(line.find("IMAGE"), 5, image_byte);
    // Bytes changed both ways, in several bits: no line or address explains them.
    EXPECT_EQ(EnglishLines(r.err), (std::vector<std::string>{line, c.explained}));
    EXPECT_NE(r.err.find("Verifikacija...\r\n" + AddressFields(0, 255) +
                         "\r\nNapaka med verifikacijo\a\r\nchipput: verify: "),
              std::string::npos);
    EXPECT_EQ(ReadFileBytes(chip()), chip_bytes);
    EXPECT_FALSE(ReplayTrace(trace(), true).voltage_on);
  }
}

// The whole console of a run that skips, on a chip whose program pin carries the pulses:
// every address is shown in both passes, only the missing half is pulsed.
TEST_F(ChipputTest, SkippedBytesKeepTheirProgressFields) {
  std::vector<uint8_t> bytes = FixtureBytes(8192), before(8192, 0xFF);
  std::copy(bytes.begin(), bytes.begin() + 4096, before.begin());
  WriteFileBytes(image(), bytes);
  WriteFileBytes(chip(), before);
  ToolRun run = Run("2764");
  run.args.insert(run.args.begin(), "--skip-matching");
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "\r\n" + BannerOf("chipput") +
                       "na LPT1\r\nVstavi EPROM 2764 v programator in "
                       "pritisni [space]\r\nBranje...\r\n" +
                       AddressFields(0, 8191) +
                       "chipput: check: 4096 of 8192 bytes already hold their value\n"
                       "Programiranje...\r\n" +
                       ProgressFields(8192) + kProgrammed + AddressFields(0, 8191) + kVerified +
                       Sums(bytes, bytes));
  EXPECT_EQ(ReplayTrace(trace(), false).pulsed, Range(4096, 8192));
  EXPECT_EQ(ReadFileBytes(chip()), bytes);
}

// A cable pulled in the programming pass, the check or the verify pass: the programmer's
// loss (69), told after the voltage is off, never a chip failure.
TEST_F(ChipputTest, ACablePulledInAnyPassIsTheProgrammersLoss) {
  // The three options lose the cable in different passes. --skip-matching meets it while checking,
  // before any voltage. --verify-only needs a chip that holds the image, or the first differing
  // byte would end the run before address 0x40.
  struct Case {
    const char* option;
    bool holds_image;
    bool voltage;  // the voltage went on before the cable came out
  } cases[] = {
      {"", false, true}, {"--skip-matching", false, false}, {"--verify-only", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    Fresh();
    std::vector<uint8_t> bytes = FixtureBytes(256), before(32768, 0xFF);
    if (c.holds_image) std::copy(bytes.begin(), bytes.end(), before.begin());
    WriteFileBytes(image(), bytes);
    WriteFileBytes(chip(), before);
    ToolRun run = Run("27256", "unplug=0x40");
    if (*c.option != '\0') run.args.insert(run.args.begin(), c.option);
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.exit_code, 69);
    EXPECT_NE(r.err.find("\r\nNapaka programatorja!\a\r\n"), std::string::npos) << r.err;
    // Both chip failure messages contain these words, so this rules out a programming and a verify
    // failure at once.
    EXPECT_EQ(r.err.find("Napaka med"), std::string::npos);
    EXPECT_EQ(r.err.find("Vzami"), std::string::npos);
    EXPECT_EQ(r.err.find(" bytes, sum "), std::string::npos);
    Replay replay = ReplayTrace(trace(), true);
    EXPECT_EQ(replay.voltage_on, c.voltage);
    // The trace keeps the writes made after the cable is out, so the safe ending can be checked
    // although nothing was there to receive it.
    EXPECT_EQ(replay.last_lines, (std::vector<unsigned>{1, 1, 1, 1}));
    if (c.voltage) {
      // Only the case that reaches programming is checked for the timer bytes.
      EXPECT_EQ(TimerBytes(Load(trace())), (std::vector<unsigned>{0x53, 0x02, 0x00, 0x00}));
    }
    // Bytes before the cable came out took; none after.
    std::vector<uint8_t> after = ReadFileBytes(chip());
    for (unsigned a = 0x40; a < 256; ++a) EXPECT_EQ(after[a], before[a]) << a;
  }
}

// A weak byte read false in the programming pass (the second since the check read it
// true): the line says what it wanted and what it reads.
TEST_F(ChipputTest, AWeakByteSaysWhatItReadsAfterTheCheck) {
  std::vector<uint8_t> bytes = FixtureBytes(64);
  WriteFileBytes(image(), bytes);
  ToolRun run = Run("27256", "weak=7");
  run.args.insert(run.args.begin(), "--check");
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(EnglishLines(r.err),
            (std::vector<std::string>{
                "check: 0 of 64 bytes already hold their value",
                "byte 0x0007 did not take: wanted " + Hex(bytes[7], 2) + ", reads " +
                    Hex(bytes[7] ^ 1, 2) + " after 24 pulses" +
                    ((bytes[7] & 1) != 0 ? "; the image has a 1 where the chip holds a 0, "
                                           "which no pulse can change: erase the chip "
                                           "under UV and program it again"
                                         : ""),
                "unstable: 1 byte reads differently from one reading to the next (0x0007): a "
                "weak or half-erased cell, or a loose contact"}));
  EXPECT_EQ(ReplayTrace(trace(), true).last_lines, (std::vector<unsigned>{1, 1, 1, 1}));
}

}  // namespace
