// Production runs on the simulator: one chip sum from every tool, serial numbers taken from
// a file under its lock and used up only by a chip that verifies, the fix-up word that keeps
// every chip's label sum, and the tally and log that account for each serial.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_util.h"
#include "tests/support/test_support.h"

namespace {

std::string FileText(const std::string& path) {
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  return {bytes.begin(), bytes.end()};
}

// The chip sum line a tool's console holds, without the tool's name: "" when it has none.
std::string ChipSumLine(const std::string& err) {
  size_t at = err.find(": chip sum ");
  if (at == std::string::npos) return "";
  size_t end = err.find_first_of(";\n", at);
  return err.substr(at + 2, end - at - 2);
}

// The log's lines, each as a map of its keys to their JSON values as written (numbers and
// strings with their quotes); the records are flat but for "diagnosis", which is skipped.
std::vector<std::map<std::string, std::string>> LogLines(const std::string& path) {
  std::vector<std::map<std::string, std::string>> lines;
  std::string text = FileText(path);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::map<std::string, std::string> fields;
    size_t at = 1;
    while (at < line.size() && line[at] == '"') {
      size_t key_end = line.find('"', at + 1);
      std::string key = line.substr(at + 1, key_end - at - 1);
      size_t value_start = key_end + 2;
      size_t value_end = value_start;
      if (line[value_start] == '"') {
        value_end = line.find('"', value_start + 1) + 1;
      } else if (line[value_start] == '{') {
        value_end = line.find('}', value_start) + 1;
      } else {
        value_end = line.find_first_of(",}", value_start);
      }
      fields[key] = line.substr(value_start, value_end - value_start);
      at = value_end + 1;
    }
    lines.push_back(fields);
  }
  return lines;
}

// The serials of the log's records: those of chips that verified, and those taken.
struct LoggedSerials {
  std::vector<uint64_t> ok;
  std::vector<uint64_t> failed;
  std::vector<uint64_t> taken;
  std::vector<uint64_t> unused;
};
LoggedSerials SerialsOf(const std::string& log) {
  LoggedSerials s;
  for (auto& r : LogLines(log)) {
    if (r.count("serial_taken") != 0) s.taken.push_back(std::stoull(r["serial_taken"]));
    if (r.count("serial_unused") != 0) s.unused.push_back(std::stoull(r["serial_unused"]));
    if (r.count("serial") == 0) continue;
    (r["result"] == "\"ok\"" ? s.ok : s.failed).push_back(std::stoull(r["serial"]));
  }
  return s;
}

// The image every production run here burns: fixture bytes, with an erased stretch at
// 0x40-0x4F for the serial.
std::vector<uint8_t> ProductionImage() {
  std::vector<uint8_t> image = FixtureBytes(256);
  std::fill(image.begin() + 0x40, image.begin() + 0x50, 0xFF);
  return image;
}

// The serial file's text: one line with the next serial.
std::string SerialFileText(const std::string& path) { return FileText(path); }

class ProductionTest : public ::testing::Test {
 protected:
  ToolRun Run(const std::string& tool, std::vector<std::string> args,
              const std::string& sim_options = "") {
    ToolRun run{tool, std::move(args), {}, std::nullopt};
    run.env = SimEnv(Sim("27256", chip_, sim_options));
    return run;
  }
  // chipput burning ProductionImage onto a series of chips chip-1.bin, chip-2.bin, ... with
  // serials from serial.txt (made holding `start`) and `more` options, a batch of `chips`.
  ToolRun Batch(uint32_t chips, const std::string& serial, const std::vector<std::string>& more,
                const std::string& sim_options = "", uint64_t start = 1) {
    WriteFileBytes(image_, ProductionImage());
    std::vector<std::string> args = {"-q",
                                     "--repeat=" + std::to_string(chips),
                                     "--log=" + log_,
                                     "--serial=" + serial,
                                     "--serial-file=" + serials_,
                                     "--serial-start=" + std::to_string(start)};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(image_);
    args.push_back("27256");
    ToolRun run{"chipput", args, {}, std::string(chips, '\n')};
    run.env = SimEnv(Sim("27256", dir_.File("chip-%N.bin"), sim_options), trace_);
    return run;
  }
  std::vector<uint8_t> Chip(uint32_t k) const {
    return ReadFileBytes(dir_.File("chip-" + std::to_string(k) + ".bin"));
  }

  TempDir dir_;
  std::string chip_ = dir_.File("chip.bin");
  std::string image_ = dir_.File("fw.bin");
  std::string log_ = dir_.File("run.json");
  std::string serials_ = dir_.File("serial.txt");
  std::string trace_ = dir_.File("trace");
};

// Five chips, the third of which cannot take byte 0x10: serials 1 and 2, then 3 fails and
// goes to the fourth chip, and the fifth gets 4; the file goes on at 5.
TEST_F(ProductionTest, AFailedChipKeepsItsSerialForTheNext) {
  ToolResult r = RunTool(Batch(5, "0x40:4:dec", {}, "stuck=0x10@3"));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(SerialFileText(serials_), "5\n");
  LoggedSerials s = SerialsOf(log_);
  EXPECT_EQ(s.taken, (std::vector<uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(s.ok, (std::vector<uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(s.failed, (std::vector<uint64_t>{3}));
  EXPECT_TRUE(s.unused.empty());
  // The records in the order the chips went: 1, 2, 3 failed, 3, 4.
  std::vector<std::string> order;
  for (auto& rec : LogLines(log_)) {
    if (rec.count("result") != 0) order.push_back(rec["serial"] + " " + rec["result"]);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"1 \"ok\"", "2 \"ok\"", "3 \"failed\"", "3 \"ok\"",
                                             "4 \"ok\""}));
  const char* serial_of_chip[] = {"0001", "0002", nullptr, "0003", "0004"};
  std::vector<uint8_t> image = ProductionImage();
  for (uint32_t k = 1; k <= 5; ++k) {
    SCOPED_TRACE(k);
    std::vector<uint8_t> chip = Chip(k);
    ASSERT_EQ(chip.size(), 32768u);
    if (serial_of_chip[k - 1] == nullptr) continue;
    std::copy_n(serial_of_chip[k - 1], 4, image.begin() + 0x40);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), chip.begin()));
  }
  EXPECT_NE(r.err.find("chipput: serial 3 at 0x0040, the one the failed chip before kept\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("chipput: 5 chips: 4 programmed and verified, 1 failed (chip 3 at "
                       "0x0010); serials 1 to 4 burned; failed with serial 3\n"),
            std::string::npos)
      << r.err;
}

// BCD 99 is one byte's last serial: the next chip's 100 ends the batch before the voltage,
// and the file keeps it for a wider area.
TEST_F(ProductionTest, ASerialThatNoLongerFitsEndsTheBatchBeforeTheVoltage) {
  ToolResult r = RunTool(Batch(3, "0x40:1:bcd-le", {}, "", 99));
  EXPECT_EQ(r.exit_code, 78) << r.err;
  EXPECT_EQ(Chip(1)[0x40], 0x99);
  EXPECT_NE(r.err.find("chipput: serial 100 does not fit in 1 byte of bcd-le at 0x0040; the "
                       "batch ends here, before the voltage\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("chipput: 1 chip: 1 programmed and verified; serial 99 burned\n"),
            std::string::npos);
  EXPECT_EQ(SerialFileText(serials_), "100\n");
  EXPECT_EQ(SerialsOf(log_).taken, (std::vector<uint64_t>{99}));
  // The second chip was never powered: one voltage-on command in the whole run.
  std::vector<unsigned> commands = LatchedCommands(ReadTrace(trace_), 0x378);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x06u), 1);
  EXPECT_NE(access(dir_.File("chip-2.bin").c_str(), F_OK) == 0 &&
                Chip(2) != std::vector<uint8_t>(32768, 0xFF),
            true);
}

// Refused before the port: an area past the chip, or over image bytes that are not 0xFF;
// the programmer is never driven, the serial file never taken from.
TEST_F(ProductionTest, AnAreaOutsideTheChipOrOverTheImageIsRefusedBeforeThePort) {
  struct Case {
    std::string serial;
    std::vector<std::string> more;
    std::string line;
  } cases[] = {
      {"0x7FFE:4:le", {}, "--serial: 0x7FFE-0x8001 is outside the 27256 (32768 bytes)"},
      {"0x3E:4:hex", {}, "--serial: the image holds "},
      {"0x40:2:le", {"--fix-sum=0x41"}, "--fix-sum: its two bytes overlap the serial's area"},
      {"0x40:2:le", {"--fix-sum=0x10"}, "--fix-sum: the image holds "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    std::remove(trace_.c_str());
    std::remove(serials_.c_str());
    WriteFileBytes(serials_, {'7', '\n'});
    ToolResult r = RunTool(Batch(2, c.serial, c.more));
    EXPECT_EQ(r.exit_code, 65) << r.err;
    EXPECT_NE(r.err.find("chipput: " + c.line), std::string::npos) << r.err;
    EXPECT_FALSE(AnyLineCommand(ReadTrace(trace_), 0x378));
    EXPECT_EQ(SerialFileText(serials_), "7\n");
  }
  // Over the image it may go when asked to.
  ToolResult r = RunTool(Batch(1, "0x3E:4:hex", {"--serial-over-image"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<uint8_t> chip = Chip(1);
  EXPECT_EQ(std::string(chip.begin() + 0x3E, chip.begin() + 0x42), "0007");
}

// --fix-sum keeps the chip sum over ten serials, across a carry in the serial's bytes
// (0x00FF to 0x0100), and every tool names that sum for each chip.
TEST_F(ProductionTest, TheFixUpWordKeepsTheChipSumOverTenSerials) {
  ToolResult r = RunTool(Batch(10, "0x40:2:be", {"--fix-sum=0x4E"}, "", 250));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::set<std::string> sums;
  for (uint32_t k = 1; k <= 10; ++k) {
    std::vector<uint8_t> chip = Chip(k);
    EXPECT_EQ(chip[0x40] << 8 | chip[0x41], 249 + static_cast<int>(k));
    sums.insert(ChipSumText(chip).substr(0, 15));  // "chip sum 0xSSSS"
  }
  EXPECT_EQ(sums.size(), 1u) << r.err;
  // The console's chip sum lines say the same, chip by chip.
  size_t lines = 0;
  for (size_t at = r.err.find(*sums.begin()); at != std::string::npos;
       at = r.err.find(*sums.begin(), at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 10u);
  // A target given, the first batch's sum less 0x80: every chip's sum is that.
  char target[8];
  std::snprintf(target, sizeof target, "0x%04X",
                static_cast<unsigned>(
                    (std::stoul(sums.begin()->substr(11), nullptr, 16) + 0xFF80u) & 0xFFFFu));
  for (uint32_t k = 1; k <= 10; ++k)
    std::remove(dir_.File("chip-" + std::to_string(k) + ".bin").c_str());
  ToolResult t = RunTool(Batch(3, "0x40:2:le", {std::string("--fix-sum=0x4E:") + target}));
  EXPECT_EQ(t.exit_code, 0) << t.err;
  for (uint32_t k = 1; k <= 3; ++k) {
    EXPECT_EQ(ChipSumText(Chip(k)).substr(0, 15), std::string("chip sum ") + target);
  }
}

// --skip-matching with serials: a chip that holds the image is programmed only in its
// serial's bytes; one that holds another serial where the new one needs a bit set back is
// refused before the voltage, and its serial goes to the next chip.
TEST_F(ProductionTest, SkipMatchingProgramsOnlyTheSerialWhereTheChipAllowsIt) {
  std::vector<uint8_t> image = ProductionImage();
  std::vector<uint8_t> holding(32768, 0xFF);
  std::copy(image.begin(), image.end(), holding.begin());
  WriteFileBytes(dir_.File("chip-1.bin"), holding);
  std::copy_n("0001", 4, holding.begin() + 0x40);  // a chip of the batch before
  WriteFileBytes(dir_.File("chip-2.bin"), holding);
  ToolResult r = RunTool(Batch(3, "0x40:4:dec", {"--skip-matching"}, "", 2));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("chipput: check: 252 of 256 bytes already hold their value\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("chipput: check: 1 byte needs erasing first (first at 0x0043: chip 0x31, "
                       "image 0x33)"),
            std::string::npos)
      << r.err;
  std::copy_n("0002", 4, image.begin() + 0x40);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), Chip(1).begin()));
  EXPECT_EQ(Chip(2), holding);  // untouched
  std::copy_n("0003", 4, image.begin() + 0x40);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), Chip(3).begin()));
  LoggedSerials s = SerialsOf(log_);
  EXPECT_EQ(s.ok, (std::vector<uint64_t>{2, 3}));
  EXPECT_EQ(s.failed, (std::vector<uint64_t>{3}));
}

// Two tools side by side on one serial file, one programmer each: 20 chips each, no serial
// twice, and the file goes on past the last.
TEST_F(ProductionTest, TwoToolsOnOneSerialFileNeverShareASerial) {
  WriteFileBytes(image_, ProductionImage());
  auto run_on = [&](int port) {
    std::string p = std::to_string(port);
    ToolRun run{
        "chipput",
        {"-q", "-p", p, "--repeat=20", "--log=" + dir_.File("log-" + p + ".json"),
         "--serial=0x40:4:le", "--serial-file=" + serials_, "--serial-start=1000", image_, "27256"},
        {},
        std::string(20, '\n')};
    run.env = {{"LPTBURN_LPT1", port == 1 ? "sim:" + Sim("27256", dir_.File("a-%N.bin")) : "none"},
               {"LPTBURN_LPT2", port == 2 ? "sim:" + Sim("27256", dir_.File("b-%N.bin")) : "none"}};
    return run;
  };
  ToolResult one, two;
  std::thread first([&] { one = RunTool(run_on(1)); });
  std::thread second([&] { two = RunTool(run_on(2)); });
  first.join();
  second.join();
  EXPECT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(two.exit_code, 0) << two.err;
  std::vector<uint64_t> all;
  for (const char* p : {"1", "2"}) {
    LoggedSerials s = SerialsOf(dir_.File(std::string("log-") + p + ".json"));
    EXPECT_EQ(s.ok.size(), 20u);
    EXPECT_EQ(s.ok, s.taken);
    all.insert(all.end(), s.ok.begin(), s.ok.end());
  }
  // And each chip holds the serial its log gives it.
  std::set<uint64_t> in_chips;
  for (const char* side : {"a", "b"}) {
    for (int k = 1; k <= 20; ++k) {
      std::vector<uint8_t> chip =
          ReadFileBytes(dir_.File(side + ("-" + std::to_string(k)) + ".bin"));
      ASSERT_EQ(chip.size(), 32768u);
      in_chips.insert(chip[0x40] | chip[0x41] << 8 | chip[0x42] << 16 |
                      static_cast<uint64_t>(chip[0x43]) << 24);
    }
  }
  std::sort(all.begin(), all.end());
  std::vector<uint64_t> expected(40);
  for (int i = 0; i < 40; ++i) expected[i] = 1000 + i;
  EXPECT_EQ(all, expected);
  EXPECT_EQ(in_chips, std::set<uint64_t>(expected.begin(), expected.end()));
  EXPECT_EQ(SerialFileText(serials_), "1040\n");
}

// kill -9 at random moments of a batch, again and again on one serial file: it always
// holds one whole number, no good chip carries a serial another good chip has, and every
// serial the file went past and no good chip's record holds was recorded as taken.
TEST_F(ProductionTest, KilledAtRandomMomentsEveryGapIsInALog) {
  std::vector<uint8_t> image = ProductionImage();
  WriteFileBytes(image_, image);
  std::mt19937 random(20270103);
  std::map<uint64_t, int> good_chips;  // serial: how many good chips hold it
  std::set<uint64_t> ok_records, taken;
  constexpr int kRuns = 12;
  for (int run_number = 0; run_number < kRuns; ++run_number) {
    SCOPED_TRACE(run_number);
    std::string chips = dir_.File("run" + std::to_string(run_number) + "-%N.bin");
    Launch l;
    l.path = ToolPath("chipput");
    l.argv = {"chipput",
              "-q",
              "--repeat=8",
              "--log=" + log_,
              "--serial=0x40:4:le",
              "--serial-file=" + serials_,
              "--serial-start=1",
              image_,
              "27256"};
    l.env = SimEnv(Sim("27256", chips));
    // Each new chip file waits a moment before it is in place: the batch lasts long enough
    // for a kill to land anywhere in it.
    l.env["LPTBURN_TEST_CHIP_CREATE_PAUSE_MS"] = "15";
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    l.in = in[0];
    pid_t pid = Start(l);
    close(in[0]);
    std::string answers(8, '\n');
    ASSERT_EQ(write(in[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    // The last run goes to its end: on a busy machine the kills alone might all land
    // before any serial is taken.
    if (run_number + 1 < kRuns) {
      usleep(std::uniform_int_distribution<useconds_t>(0, 140000)(random));
      kill(pid, SIGKILL);
    }
    WaitExitCode(pid);
    close(in[1]);
    std::string text = SerialFileText(serials_);
    // Killed before --serial-start made the file: nothing to hold yet.
    if (access(serials_.c_str(), F_OK) != 0) continue;
    ASSERT_TRUE(text.size() >= 2 && text.back() == '\n' &&
                text.find_first_not_of("0123456789") == text.size() - 1)
        << "'" << text << "'";
    for (int k = 1; k <= 8; ++k) {
      std::string name = chips;
      name.replace(name.find("%N"), 2, std::to_string(k));
      std::vector<uint8_t> chip = ReadFileBytes(name);
      if (chip.size() != 32768) continue;
      std::vector<uint8_t> with = image;
      std::copy_n(chip.begin() + 0x40, 4, with.begin() + 0x40);
      if (!std::equal(with.begin(), with.end(), chip.begin())) continue;  // not a good chip
      uint64_t serial =
          chip[0x40] | chip[0x41] << 8 | chip[0x42] << 16 | static_cast<uint64_t>(chip[0x43]) << 24;
      if (serial == 0xFFFFFFFF) continue;  // killed before its serial went in
      ++good_chips[serial];
    }
  }
  LoggedSerials s = SerialsOf(log_);
  ok_records.insert(s.ok.begin(), s.ok.end());
  taken.insert(s.taken.begin(), s.taken.end());
  EXPECT_EQ(ok_records.size(), s.ok.size());  // no serial in two ok records
  for (const auto& [serial, count] : good_chips) {
    EXPECT_EQ(count, 1) << "serial " << serial << " in " << count << " good chips";
    EXPECT_EQ(taken.count(serial), 1u) << serial;
  }
  uint64_t next = std::stoull(SerialFileText(serials_));
  for (uint64_t n = 1; n < next; ++n) {
    if (ok_records.count(n) == 0) {
      EXPECT_EQ(taken.count(n), 1u) << "gap " << n << " in no log";
    }
  }
  EXPECT_GT(next, 1u);  // some runs got as far as a serial
}

// One chip, a short image on it: chipput, chipget and chipchk name the same chip sum, that
// of every byte of the chip, and chipput names its image's range beside it as such.
TEST_F(ProductionTest, EveryToolGivesOneChipTheSameChipSum) {
  std::vector<uint8_t> image = FixtureBytes(72);
  WriteFileBytes(dir_.File("image.bin"), image);
  // Past the image the chip holds bytes of its own, which the label's sum counts too.
  std::vector<uint8_t> before(32768, 0xFF);
  for (uint32_t a = 0x4000; a < 0x4100; ++a) before[a] = static_cast<uint8_t>(0x21 + a % 0x50);
  WriteFileBytes(chip_, before);
  ToolResult put = RunTool(Run("chipput", {"-q", dir_.File("image.bin"), "27256"}));
  ASSERT_EQ(put.exit_code, 0) << put.err;
  std::vector<uint8_t> chip = ReadFileBytes(chip_);
  EXPECT_NE(put.err.find("chipput: " + ChipSumText(chip, image) + "\n"), std::string::npos)
      << put.err;
  ToolResult get = RunTool(Run("chipget", {"-q", dir_.File("dump.bin"), "27256"}));
  ASSERT_EQ(get.exit_code, 0) << get.err;
  ToolResult chk = RunTool(Run("chipchk", {"-q", "27256"}));
  EXPECT_EQ(chk.exit_code, 1);
  const std::string sum = ChipSumText(chip);
  EXPECT_EQ(ChipSumLine(put.err), sum);
  EXPECT_EQ(ChipSumLine(get.err), sum);
  EXPECT_EQ(ChipSumLine(chk.err), sum);
  EXPECT_NE(chk.err.find("the first at 0x0000 reads "), std::string::npos) << chk.err;
}

}  // namespace
