// chipput run end to end on the simulator.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "tests/e2e/e2e_util.h"
#include "tests/support/load_files.h"
#include "tests/support/test_support.h"

namespace {

constexpr double kTickUs = 498.666;

uint32_t SizeOfType(const std::string& type) { return TestChipSize(type); }

std::string Field(unsigned a, unsigned percent) {
  char text[32];
  snprintf(text, sizeof text, "%5u%4u%%", a, percent);
  return text + std::string(10, '\b');
}

// Progress fields of a power-of-two image, where the percentage is the plain integer part.
std::string ProgressFields(uint32_t size) {
  std::string text;
  for (uint32_t a = 0; a < size; ++a) text += Field(a, 100 * (a + 1) / size);
  return text;
}

struct Trace {
  std::vector<TraceEntry> entries;
  // Moments (µs) at which each command byte was latched.
  std::vector<std::pair<double, unsigned>> commands;
};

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

double FirstTime(const Trace& t, unsigned command, double after = -1) {
  for (const auto& [us, c] : t.commands) {
    if (c == command && us > after) return us;
  }
  return -1;
}

std::vector<unsigned> LastCommands(const Trace& t, size_t n) {
  std::vector<unsigned> last;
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
    return "\r\nlptburn 1.1 chipput na LPT1\r\nVstavi EPROM " + type +
           " v programator in pritisni [space]\r\nProgramiranje...\r\n";
  }
  void Fresh() {
    std::remove(chip().c_str());
    std::remove(trace().c_str());
  }
  TempDir dir_;
};

const char kProgrammed[] =
    "\r\nProgramiranje uspe\xE7no kon\x9F"
    "ano\r\n\r\nVerifikacija...\r\n";
const char kVerified[] =
    "Verifikacija uspe\xE7no kon\x9F"
    "ano.\r\nVzami EPROM iz programatorja.\r\n";

// The checksum line a successful run ends with, computed by python3's zlib.
std::string Sums(const std::vector<uint8_t>& bytes) {
  return "chipput: " + PythonChecksums(bytes) + "\n";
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
                       kVerified + Sums(bytes));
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

INSTANTIATE_TEST_SUITE_P(Types, ChipputTypeTest, ::testing::ValuesIn(kTestChips),
                         [](const ::testing::TestParamInfo<TestChip>& info) {
                           return std::string("Chip") + info.param.type;
                         });

TEST_F(ChipputTest, OneByteImage) {
  WriteFileBytes(image(), {0x5A});
  ToolResult r = RunTool(Run("27256"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, Head("27256") + "    0 100%" + std::string(10, '\b') + kProgrammed +
                       AddressFields(0, 0) + kVerified + Sums({0x5A}));
  std::vector<uint8_t> burnt = ReadFileBytes(chip());
  EXPECT_EQ(burnt[0], 0x5A);
  EXPECT_EQ(burnt[1], 0xFF);
}

TEST_F(ChipputTest, ShortImageLeavesTheRestOfTheChipUntouched) {
  std::vector<uint8_t> before(32768, 0xFF);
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
                       Sums(FixtureBytes(100)));
}

TEST_F(ChipputTest, VoltageSettlesASecondAndPulsesLast4nTicks) {
  for (int n : {1, 3, 24}) {
    SCOPED_TRACE(n);
    Fresh();
    WriteFileBytes(image(), FixtureBytes(4));
    ToolResult r = RunTool(Run("27256", "pulses=" + std::to_string(n)));
    EXPECT_EQ(r.exit_code, 0);
    Trace t = Load(trace());
    double voltage_on = FirstTime(t, 0x06);
    double pulse_on = FirstTime(t, 0x0A, voltage_on);
    double pulse_off = FirstTime(t, 0x0B, pulse_on);
    EXPECT_GE(pulse_on - voltage_on, 1000000.0);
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
  for (const auto& [us, c] : t.commands) {
    if (c == 0x05 && us > pulse_on && us < ce_off) pgm_off = us;
  }
  EXPECT_NEAR(pgm_off - pulse_on, 8 * kTickUs, 20.0);
}

struct FailureCase {
  const char* name;
  const char* options;
  bool preload_not_blank;
  unsigned address;
  bool verify;  // verify failure path rather than programming failure
  // What the failing byte reads, from what the image wants there.
  uint8_t (*reads)(uint8_t wanted);
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

uint8_t ReadsErased(uint8_t) { return 0xFF; }
const FailureCase kFailureCases[] = {
    {"never verifies", "pulses=25", false, 0, false, ReadsErased},
    {"stuck byte", "stuck=5", false, 5, false, ReadsErased},
    // Each of the 24 pulses clears what it can; the bits UV must set stay clear.
    {"not blank", "", true, 6, false, [](uint8_t wanted) -> uint8_t { return 0x0F & wanted; }},
    {"weak byte", "weak=7", false, 7, true, [](uint8_t wanted) -> uint8_t { return wanted ^ 1; }},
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
                       reads + ", the image has " + Hex(wanted, 2) + "\n";
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    EXPECT_EQ(LastCommands(t, 3), (std::vector<unsigned>{0x0B, 0x09, 0x0F}));
  } else {
    std::string tail = Field(c.address, 100 * (c.address + 1) / 64) +
                       "\r\n Napaka med programiranjem \a\r\nchipput: byte " + where +
                       " did not take: wanted " + Hex(wanted, 2) + ", reads " + reads +
                       " after 24 pulses\n";
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    EXPECT_EQ(LastCommands(t, 4), (std::vector<unsigned>{0x0B, 0x09, 0x0F, 0x07}));
  }
  EXPECT_EQ(r.err.find("Vzami"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Rows, ChipputFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           return TestName(info.param.name);
                         });

TEST_F(ChipputTest, ImagesTheChipCannotTakeAreRefusedUntouched) {
  struct Case {
    uint32_t size;
    const char* type;
    std::string message;  // empty: the run-time error 201
    int code;
  } cases[] = {
      {0, "27256", " je prazna!", 65},
      {8193, "2764", " je prevelika za EPROM 2764!", 65},
      {16384, "2764", " je prevelika za EPROM 2764!", 65},
      {16385, "27128", " je prevelika za EPROM 27128!", 65},
      {32769, "27256", " je prevelika za EPROM 27256!", 65},
      {65535, "27256", " je prevelika za EPROM 27256!", 65},
      {65536, "27256", "", 201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Fresh();
    WriteFileBytes(image(), FixtureBytes(c.size));
    ToolResult r = RunTool(Run(c.type));
    EXPECT_EQ(r.exit_code, c.code);
    if (c.message.empty()) {
      EXPECT_EQ(r.out.substr(0, 21), "Runtime error 201 at ");
    } else {
      EXPECT_EQ(r.err, "\r\nlptburn 1.1 chipput na LPT1\r\n\r\nDatoteka " + image() + c.message +
                           "\a\r\n");
    }
    EXPECT_FALSE(AnyLineCommand(ReadTrace(trace()), 0x378));
    EXPECT_EQ(ReadFileBytes(chip()), std::vector<uint8_t>(SizeOfType(c.type), 0xFF));
  }
}

// Images as assemblers and linkers leave them, and raw ones, each burnt and compared
// with the chip; a refused one leaves every line alone.
struct ImageCase {
  const char* name;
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
       return IntelHex({{0xE000, FixtureBytes(8192)}});
     },
     nullptr,
     "bytes at 0xE000-0xFFFF lie beyond the 2764 (0x0000-0x1FFF); they fit the 2764 at "
     "0xE000-0xFFFF: use --base=0xE000, or move them with srec_cat "},
    {"bad checksum later", "2764",
     [] {
       std::string text = IntelHex({{0, FixtureBytes(160)}});
       size_t line7 = 0;
       for (int i = 0; i < 6; ++i) line7 = text.find("\r\n", line7) + 2;
       text[text.find("\r\n", line7) - 1] ^= 0x01;
       return text;
     },
     nullptr, "line 7: checksum mismatch; the load file is refused, nothing was programmed\n"},
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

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
    EXPECT_NE(r.err.find("\r\n\r\nchipput: " + image() + ": " + c.refusal), std::string::npos)
        << r.err;
    EXPECT_FALSE(AnyLineCommand(ReadTrace(trace()), 0x378));
    EXPECT_EQ(burnt, Erased(TestChipSize(c.type)));
  }
  // The image itself is never written.
  EXPECT_EQ(ReadFileBytes(image()), std::vector<uint8_t>(text.begin(), text.end()));
}

INSTANTIATE_TEST_SUITE_P(Images, ChipputImageTest, ::testing::ValuesIn(kImageCases),
                         [](const ::testing::TestParamInfo<ImageCase>& info) {
                           return TestName(info.param.name);
                         });

}  // namespace
