// A failed chip explained, on the simulator's physical faults: for each fault (and a good
// chip) each tool's explanation and the --log record of it, read with the voltage off.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/e2e/e2e_util.h"
#include "tests/support/test_names.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint32_t kSize = 32768;

enum class Chip : uint8_t {
  kErased,     // a new chip
  kImage,      // the fixture's bytes
  kNotErased,  // erased but for four bytes at 0x0100 that hold 0x00
  kColumn,     // erased but for 37 bytes with bit 3 cleared
  kScattered,  // the fixture's bytes with some changed both ways
};

std::vector<uint8_t> ChipBytes(Chip chip) {
  std::vector<uint8_t> bytes = FixtureBytes(kSize);
  switch (chip) {
    case Chip::kErased:
      return std::vector<uint8_t>(kSize, 0xFF);
    case Chip::kImage:
      return bytes;
    case Chip::kNotErased:
      bytes.assign(kSize, 0xFF);
      for (uint32_t a = 0x100; a < 0x104; ++a) bytes[a] = 0x00;
      return bytes;
    case Chip::kColumn:
      bytes.assign(kSize, 0xFF);
      for (uint32_t i = 0; i < 37; ++i) bytes[i * 811] = 0xF7;
      return bytes;
    case Chip::kScattered:
      for (uint32_t a : {0x0042u, 0x1111u, 0x5000u}) bytes[a] ^= 0x81;
      return bytes;
  }
  return bytes;
}

struct DiagnosisCase : NamedRow {
  const char* tool;
  const char* socket;  // the chip type in the socket; the user names a 27256
  const char* options;
  Chip chip;
  bool verify_only;
  int code;
  // The explanation, the run's last line after "tool: "; nullptr for a good chip.
  const char* line;
  // Its --log record's "diagnosis" (chipput and chipget).
  const char* record;
};

const DiagnosisCase kCases[] = {
    {"chipput good chip", "chipput", "27256", "", Chip::kErased, false, 0, nullptr, nullptr},
    // Also 1s where the image has 0s, but every byte reads 0xFF: the narrower kind.
    {"chipput no voltage", "chipput", "27256", "novpp", Chip::kErased, false, 1,
     "nothing took: the chip reads 0xFF at all its 32768 bytes after programming; no "
     "programming voltage reaches it, it is not seated, or the socket is empty",
     R"({"kind":"nothing-took","bytes":1,"addresses":["0x0000"]})"},
    {"chipput empty socket", "chipput", "27256", "nochip", Chip::kErased, false, 1,
     "no chip drives the data lines: every byte after 0x0000 reads 0x10, the byte the serial "
     "reader leaves in the programmer's latch; an empty socket, a chip not seated, or CE or OE "
     "(chip pins 20 and 22) not reaching it",
     R"({"kind":"no-chip","bytes":32768,"addresses":["0x0000","0x0001","0x0002","0x0003",)"
     R"("0x0004"]})"},
    // Also 0s where the image has 1s: one data line is the narrower kind.
    {"chipput data line low", "chipput", "27256", "dline=2:0", Chip::kErased, false, 1,
     "0s where the image has 1s at 32767 bytes, all in bit 2: data line D2 (chip pin 13) stuck "
     "at 0",
     R"({"kind":"data-line","bytes":32767,"addresses":["0x0001","0x0002","0x0003","0x0004",)"
     R"("0x0005"],"line":"D2","pin":13,"level":0})"},
    // A line stuck high fails the first byte that wants it low, before anything else shows.
    {"chipput data line high", "chipput", "27256", "dline=3:1", Chip::kErased, false, 1,
     "under-programmed: 1 byte holds 1s where the image has 0s (0x0000): the programming "
     "voltage, the pulses, or a tired chip",
     R"({"kind":"under-programmed","bytes":1,"addresses":["0x0000"]})"},
    {"chipput address line", "chipput", "27256", "aline=13:0", Chip::kErased, false, 1,
     "address line A13 (chip pin 26) stuck or open: every byte reads as the one 0x2000 away, "
     "and 8192 bytes differ from the image",
     R"({"kind":"address-line","bytes":8192,"addresses":["0x2000","0x2001","0x2002","0x2003",)"
     R"("0x2004"],"line":"A13","pin":26})"},
    // Also copies under A13 alone: the whole upper block is the narrower kind.
    {"chipput smaller chip", "chipput", "2764", "", Chip::kErased, false, 1,
     "the chip reads as 4 copies of 0x0000-0x1FFF: a 2764 in the socket, smaller than the "
     "27256 named, or address lines A13-A14 not reaching it",
     R"({"kind":"smaller-chip","bytes":24576,"addresses":["0x2000","0x2001","0x2002","0x2003",)"
     R"("0x2004"],"line":"A13","pin":26})"},
    {"chipput flaky bytes", "chipput", "27256", "flaky=0x0100+0x2345", Chip::kErased, false, 1,
     "unstable: 2 bytes read differently from one reading to the next (0x0100, 0x2345): a weak "
     "or half-erased cell, or a loose contact",
     R"({"kind":"unstable","bytes":2,"addresses":["0x0100","0x2345"]})"},
    {"chipput stuck byte", "chipput", "27256", "stuck=0x0400", Chip::kErased, false, 1,
     "under-programmed: 1 byte holds 1s where the image has 0s (0x0400): the programming "
     "voltage, the pulses, or a tired chip",
     R"({"kind":"under-programmed","bytes":1,"addresses":["0x0400"]})"},
    {"chipput not erased", "chipput", "27256", "", Chip::kNotErased, false, 1,
     "not erased: 4 bytes hold 0s where the image has 1s (0x0100, 0x0101, 0x0102, 0x0103), "
     "which no pulse can change; erase the chip under UV light",
     R"({"kind":"not-erased","bytes":4,"addresses":["0x0100","0x0101","0x0102","0x0103"]})"},
    {"chipput compared scattered", "chipput", "27256", "", Chip::kScattered, true, 1,
     "scattered cells: 3 bytes differ, both ways or in several bits (0x0042, 0x1111, 0x5000)",
     R"({"kind":"scattered","bytes":3,"addresses":["0x0042","0x1111","0x5000"]})"},
    {"chipput compared good", "chipput", "27256", "", Chip::kImage, true, 0, nullptr, nullptr},
    {"chipget good chip", "chipget", "27256", "", Chip::kImage, false, 0, nullptr, nullptr},
    {"chipget flaky bytes", "chipget", "27256", "flaky=0x0100+0x2345", Chip::kImage, false, 1,
     "unstable: 2 bytes read differently from one reading to the next (0x0100, 0x2345): a weak "
     "or half-erased cell, or a loose contact",
     R"({"kind":"unstable","bytes":2,"addresses":["0x0100","0x2345"]})"},
    {"chipget weak byte", "chipget", "27256", "weak=0x0500", Chip::kImage, false, 1,
     "unstable: 1 byte reads differently from one reading to the next (0x0500): a weak or "
     "half-erased cell, or a loose contact",
     R"({"kind":"unstable","bytes":1,"addresses":["0x0500"]})"},
    // What the data latch held before the first reading is all that differs.
    {"chipget empty socket", "chipget", "27256", "nochip", Chip::kImage, false, 1,
     "no chip drives the data lines: every byte after 0x0000 reads 0x10, the byte the serial "
     "reader leaves in the programmer's latch; an empty socket, a chip not seated, or CE or OE "
     "(chip pins 20 and 22) not reaching it",
     R"({"kind":"no-chip","bytes":0,"addresses":[]})"},
    // A stuck line reads the same each time: two readings cannot tell it.
    {"chipget data line", "chipget", "27256", "dline=2:0", Chip::kImage, false, 0, nullptr,
     nullptr},
    {"chipchk blank chip", "chipchk", "27256", "", Chip::kErased, false, 0, nullptr, nullptr},
    {"chipchk data line", "chipchk", "27256", "dline=2:0", Chip::kErased, false, 1,
     "not blank: 0s at 32768 bytes, all in bit 2: data line D2 (chip pin 13) stuck at 0; the "
     "first at 0x0000 reads 0xFB",
     nullptr},
    {"chipchk column of bit 3", "chipchk", "27256", "", Chip::kColumn, false, 1,
     "not blank: 0s at 37 bytes, all in bit 3: data line D3 (chip pin 15); the first at 0x0000 "
     "reads 0xF7",
     nullptr},
    {"chipchk not erased", "chipchk", "27256", "", Chip::kNotErased, false, 1,
     "not blank: 0s at 4 bytes (0x0100, 0x0101, 0x0102, 0x0103): not erased; erase the chip "
     "under UV light; the first at 0x0100 reads 0x00",
     nullptr},
    {"chipchk flaky bytes", "chipchk", "27256", "flaky=0x0100+0x2345", Chip::kErased, false, 1,
     "not blank: unstable: 2 bytes read differently from one reading to the next (0x0100, "
     "0x2345): a weak or half-erased cell, or a loose contact; the first at 0x0100 reads 0xFE",
     nullptr},
    {"chipchk empty socket", "chipchk", "27256", "nochip", Chip::kErased, false, 1,
     "not blank: no chip drives the data lines: every byte after 0x0000 reads 0x10, the byte "
     "the serial reader leaves in the programmer's latch; an empty socket, a chip not seated, "
     "or CE or OE (chip pins 20 and 22) not reaching it; the first at 0x0001 reads 0x10",
     nullptr},
};

std::string LastLine(const std::string& err) {
  size_t end = err.size() - (err.ends_with("\n") ? 1 : 0);
  size_t start = err.rfind('\n', end - 1);
  return err.substr(start == std::string::npos ? 0 : start + 1, end - start - 1);
}

// The "diagnosis" object of the log's only record, as written; empty for none.
std::string DiagnosisOfRecord(const std::string& log) {
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  std::string record = text.str();
  const std::string key = "\"diagnosis\":";
  size_t at = record.find(key);
  if (at == std::string::npos) return "";
  size_t end = record.find('}', at);
  return record.substr(at + key.size(), end + 1 - at - key.size());
}

struct Command {
  unsigned value;
  size_t serial_loads_before;  // LoadSerialReader's 0x00-then-0x10 up to this command
};

// The latched commands of the trace, each with the serial reads made before it.
std::vector<Command> Commands(const std::vector<TraceEntry>& trace, size_t& serial_loads) {
  std::vector<Command> commands;
  unsigned data = 0;
  serial_loads = 0;
  for (const TraceEntry& e : trace) {
    if (!e.out) continue;
    if (e.port == 0x378) {
      if (data == 0x00 && e.value == 0x10) ++serial_loads;
      data = e.value;
    }
    if (e.port == 0x37A && e.value == 0x03) commands.push_back({data, serial_loads});
  }
  return commands;
}

class DiagnosisTest : public ::testing::TestWithParam<DiagnosisCase> {};

TEST_P(DiagnosisTest, EachFaultIsNamedWithItsFiguresAndLoggedReadWithTheVoltageOff) {
  const DiagnosisCase& c = GetParam();
  TempDir dir;
  std::string chip = dir.File("chip.bin"), trace = dir.File("trace"), log = dir.File("log.json");
  if (c.chip != Chip::kErased) {
    std::vector<uint8_t> bytes = ChipBytes(c.chip);
    bytes.resize(TestChipSize(c.socket));
    WriteFileBytes(chip, bytes);
  }
  WriteFileBytes(dir.File("image.bin"), FixtureBytes(kSize));
  std::string tool = c.tool;
  std::vector<std::string> args = {"27256"};
  if (tool == "chipput") args = {"--log=" + log, dir.File("image.bin"), "27256"};
  if (tool == "chipget") args = {"--log=" + log, dir.File("dump.bin"), "27256"};
  if (c.verify_only) args.insert(args.begin(), "--verify-only");
  ToolRun run{c.tool, args, SimEnv(Sim(c.socket, chip, c.options), trace), std::nullopt};
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, c.code);
  if (c.line == nullptr) {
    EXPECT_TRUE(r.err.ends_with("Vzami EPROM iz programatorja.\r\n") ||
                r.err.find("Vzami EPROM iz programatorja.\r\n" + tool + ": chip sum ") !=
                    std::string::npos)
        << r.err.substr(r.err.size() > 300 ? r.err.size() - 300 : 0);
    if (tool != "chipchk") {
      EXPECT_EQ(DiagnosisOfRecord(log), "");
    }
    return;
  }
  // chipchk's chip sum, from the explanation's reading, follows the explanation.
  std::string err = r.err;
  if (tool == "chipchk" && LastLine(err).starts_with("chipchk: chip sum ")) {
    err.resize(err.rfind("chipchk: chip sum "));
  }
  EXPECT_EQ(LastLine(err), tool + ": " + c.line);
  if (c.record != nullptr) {
    EXPECT_EQ(DiagnosisOfRecord(log), c.record);
  }
  // The explanation reads the chip twice after switching the voltage off, and it stays off:
  // the reading costs no voltage time.
  size_t loads = 0;
  std::vector<Command> commands = Commands(ReadTrace(trace), loads);
  size_t off = commands.size();
  int offs_seen = 0;
  for (size_t i = commands.size(); i-- > 0 && offs_seen < 2;) {
    if (commands[i].value == 0x07) {
      off = i;
      ++offs_seen;
    }
  }
  ASSERT_EQ(offs_seen, 2) << "each of the two readings starts with the voltage off";
  for (size_t i = off; i < commands.size(); ++i) EXPECT_NE(commands[i].value, 0x06u) << i;
  EXPECT_GE(loads - commands[off].serial_loads_before, 2 * size_t{kSize});
}

INSTANTIATE_TEST_SUITE_P(Rows, DiagnosisTest, ::testing::ValuesIn(kCases), RowName());

}  // namespace
