// Batches of chips on the simulator: a chip put in at each prompt (the chip file replaced
// while the tool waits), the tally, the log read back by python3's json, and a break in a
// later chip proved safe from the port's side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "tests/e2e/e2e_util.h"
#include "tests/support/test_support.h"

namespace {

// Each record of the log as python3's json reads it: the keys sorted, each value as
// json.dumps gives it, "time" checked for its form and left out, and "timing" (what a
// loaded machine did to the real clock's pulses) checked for its keys and left out.
std::vector<std::string> LogRecords(const std::string& log) {
  const char* script =
      "import json, re, sys\n"
      "for line in open(sys.argv[1], 'rb').read().decode('utf-8').split('\\n')[:-1]:\n"
      "    r = json.loads(line)\n"
      "    t = r.pop('time')\n"
      "    timing = r.pop('timing', {'late_ticks': 0})\n"
      "    assert timing['late_ticks'] >= 0 and set(timing) <= {'late_ticks', 'latest_tick_us', "
      "'long_pulses', 'longest_overrun_us'}\n"
      "    ok = re.fullmatch(r'\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ', t)\n"
      "    print(' '.join(k + '=' + json.dumps(r[k]) for k in sorted(r)) if ok else 'time ' + t)\n";
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  Launch l;
  l.path = "/usr/bin/python3";
  l.argv = {"python3", "-c", script, log};
  l.out = fds[1];
  l.err = fds[1];
  pid_t pid = Start(l);
  close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  close(fds[0]);
  EXPECT_EQ(WaitExitCode(pid), 0) << text;
  std::vector<std::string> records;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) records.push_back(line);
  return records;
}

using Fields = std::map<std::string, std::string>;

// A record as LogRecords gives it: keys sorted (as std::map holds them), values as JSON.
std::string Record(const Fields& fields) {
  std::string line;
  for (const auto& [key, value] : fields) line += (line.empty() ? "" : " ") + key + "=" + value;
  return line;
}

// The sums of `bytes` as a record gives them, under `sum_key` and `crc_key`.
Fields SumFields(const std::vector<uint8_t>& bytes, const std::string& sum_key,
                 const std::string& crc_key) {
  std::string line = Checksums(bytes);  // "N bytes, sum 0xSSSS, CRC-32 0xCCCCCCCC"
  return {{sum_key, "\"" + line.substr(line.find("sum ") + 4, 6) + "\""},
          {crc_key, "\"" + line.substr(line.size() - 10) + "\""}};
}

// A chip of 32768 bytes that holds `image` and is erased past it.
std::vector<uint8_t> ErasedPast(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> chip(32768, 0xFF);
  std::copy(image.begin(), image.end(), chip.begin());
  return chip;
}

// What every record of a chip holds: the tool, the type, the file and the checksums of
// `bytes`; a chip that ended well, the chip sums of `whole` too (by default `bytes` on a
// chip erased past them).
Fields ChipFields(const std::string& tool, const std::string& role, const std::string& file,
                  const std::vector<uint8_t>& bytes, uint32_t chip, const std::string& result,
                  const std::vector<uint8_t>& whole = {}) {
  Fields fields = SumFields(bytes, "sum16", "crc32");
  if (result == "ok")
    fields.merge(SumFields(whole.empty() ? ErasedPast(bytes) : whole, "chip_sum16", "chip_crc32"));
  fields.merge(Fields{{"tool", "\"" + tool + "\""},
                      {"type", "\"27256\""},
                      {role, file},
                      {"size", std::to_string(bytes.size())},
                      {"chip", std::to_string(chip)},
                      {"result", "\"" + result + "\""}});
  return fields;
}

// A chip file put in place whole, as a chip goes into the socket.
void PutChip(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteFileBytes(path + ".next", bytes);
  ASSERT_EQ(std::rename((path + ".next").c_str(), path.c_str()), 0);
}

// A break (SIGTERM) `delay_ms` after the console has shown `when` for the `nth` time.
void BreakAfter(ToolRun& run, const std::string& when, int nth, int delay_ms) {
  run.signal_number = SIGTERM;
  run.signal_when = when;
  run.signal_when_nth = nth;
  run.signal_delay_ms = delay_ms;
}

std::string LastLine(const std::string& err) {
  size_t end = err.find_last_not_of("\r\n");
  size_t start = err.rfind('\n', end);
  return err.substr(start + 1, end - start);
}

class BatchRunTest : public ::testing::Test {
 protected:
  // chipput burning an image of `size` fixture bytes onto a simulated 27256 (traced), a
  // batch of `repeat` logged to log.json.
  ToolRun PutBatch(const std::string& repeat, uint32_t size) {
    image_ = dir_.File("image.bin");
    bytes_ = FixtureBytes(size);
    WriteFileBytes(image_, bytes_);
    ToolRun run{"chipput",
                {"-q", repeat, "--log=" + dir_.File("log.json"), image_, "27256"},
                {},
                std::nullopt};
    run.env = SimEnv(Sim("27256", dir_.File("chip.bin")), dir_.File("trace"));
    return run;
  }
  // The log record of PutBatch's chip `chip`.
  std::string PutRecord(uint32_t chip, const std::string& result) const {
    return Record(ChipFields("chipput", "image", "\"" + image_ + "\"", bytes_, chip, result));
  }

  TempDir dir_;
  std::string image_;
  std::vector<uint8_t> bytes_;
};

// chipput: the same image onto three chips, the second of which cannot take byte 0x0123:
// the first and the third already hold it there, so the stuck cell only fails the second.
TEST_F(BatchRunTest, ChipputCountsEachChipAndLogsIt) {
  // A name is the user's bytes: quotes, a backslash, a tab, a byte that is no UTF-8.
  const std::string image = dir_.File("a \"quoted\" \\ name\t\xE7.bin");
  std::vector<uint8_t> bytes = FixtureBytes(4096);
  WriteFileBytes(image, bytes);
  std::vector<uint8_t> holding(32768, 0xFF);
  holding[0x0123] = bytes[0x0123];
  const std::string chip = dir_.File("chip.bin");
  WriteFileBytes(chip, holding);
  ToolRun run{"chipput",
              {"-q", "--repeat=3", "--log=" + dir_.File("log.json"), image, "27256"},
              {},
              std::nullopt};
  run.env = SimEnv(Sim("27256", chip, "stuck=0x0123"));
  run.answers = {{.when = "Vstavi EPROM", .nth = 1},
                 {.when = "Vstavi EPROM", .nth = 2, .act = [&] { unlink(chip.c_str()); }},
                 {.when = "Vstavi EPROM", .nth = 3, .act = [&] { PutChip(chip, holding); }}};
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(LastLine(r.err),
            "chipput: 3 chips: 2 programmed and verified, 1 failed (chip 2 at 0x0123)");
  EXPECT_NE(r.err.find("chipput: chip 2 of 3; the end of input at the prompt ends the batch\n"
                       "Vstavi EPROM 27256 v programator in pritisni [space]"),
            std::string::npos);
  // The failed chip comes out before the next goes in, as a good one does.
  size_t failure = r.err.find(" Napaka med programiranjem ");
  size_t next = r.err.find("chipput: chip 3 of 3");
  ASSERT_NE(failure, std::string::npos);
  EXPECT_NE(r.err.substr(failure, next - failure).find("Vzami EPROM iz programatorja.\r\n"),
            std::string::npos)
      << r.err.substr(failure, next - failure);
  std::vector<uint8_t> third = ReadFileBytes(chip);
  ASSERT_EQ(third.size(), 32768u);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), third.begin()));
  const std::string name = "\"" + dir_.path() + R"(/a \"quoted\" \\ name\t\ufffd.bin")";
  Fields failed = ChipFields("chipput", "image", name, bytes, 2, "failed");
  char expected[8];
  std::snprintf(expected, sizeof expected, "\"0x%02X\"", bytes[0x0123]);
  failed.insert(
      {{"failure", "\"programming\""},
       {"address", "\"0x0123\""},
       {"expected", expected},
       {"actual", "\"0xFF\""},
       // The stuck byte keeps its 1s: the chip read whole says no more.
       {"diagnosis", R"({"kind": "under-programmed", "bytes": 1, "addresses": ["0x0123"]})"}});
  EXPECT_EQ(LogRecords(dir_.File("log.json")),
            (std::vector<std::string>{
                Record(ChipFields("chipput", "image", name, bytes, 1, "ok")), Record(failed),
                Record(ChipFields("chipput", "image", name, bytes, 3, "ok"))}));
}

// A series of chip files: each prompt puts the next chip in the socket (a missing file an
// erased chip), and an option that names its chip applies to that chip alone.
TEST_F(BatchRunTest, ASeriesOfChipFilesPutsANewChipInAtEachPrompt) {
  ToolRun run = PutBatch("--repeat=3", 256);
  run.env = SimEnv(Sim("27256", dir_.File("chip-%N.bin"), "stuck=0x10@2"));
  // The third chip holds the image already where the second one is stuck.
  std::vector<uint8_t> third(32768, 0xFF);
  third[0x10] = bytes_[0x10];
  WriteFileBytes(dir_.File("chip-3.bin"), third);
  run.stdin_data = "\n\n\n";
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("3 chips: 2 programmed and verified, 1 failed (chip 2 at 0x0010)"),
            std::string::npos)
      << r.err;
  for (const char* good : {"chip-1.bin", "chip-3.bin"}) {
    std::vector<uint8_t> chip = ReadFileBytes(dir_.File(good));
    ASSERT_EQ(chip.size(), 32768u) << good;
    EXPECT_TRUE(std::equal(bytes_.begin(), bytes_.end(), chip.begin())) << good;
  }
  std::vector<uint8_t> second = ReadFileBytes(dir_.File("chip-2.bin"));
  ASSERT_EQ(second.size(), 32768u);
  EXPECT_EQ(second[0x10], 0xFF);
  EXPECT_TRUE(std::equal(bytes_.begin(), bytes_.begin() + 0x10, second.begin()));
}

// chipget: three different chips into FILE, FILE-2 and FILE-3, until the end of input.
TEST_F(BatchRunTest, ChipgetNumbersItsFilesUntilTheEndOfInput) {
  const std::string chip = dir_.File("chip.bin");
  std::vector<std::vector<uint8_t>> chips;
  for (int k = 0; k < 3; ++k) {
    chips.push_back(FixtureBytes(32768));
    std::rotate(chips[k].begin(), chips[k].begin() + 1000 * k, chips[k].end());
  }
  WriteFileBytes(chip, chips[0]);
  ToolRun run{"chipget",
              {"-q", "--repeat", "--log=" + dir_.File("log.json"), dir_.File("dump.bin"), "27256"},
              {},
              std::nullopt};
  run.env = SimEnv(Sim("27256", chip));
  run.answers = {{.when = "Vstavi EPROM", .nth = 1},
                 {.when = "Vstavi EPROM", .nth = 2, .act = [&] { PutChip(chip, chips[1]); }},
                 {.when = "Vstavi EPROM", .nth = 3, .act = [&] { PutChip(chip, chips[2]); }},
                 {.when = "Vstavi EPROM", .nth = 4, .keys = "", .close_input = true}};
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(LastLine(r.err), "chipget: 3 chips: 3 read and verified");
  EXPECT_NE(r.err.find("chipget: chip 4; the end of input at the prompt ends the batch"),
            std::string::npos);
  const std::string names[] = {"dump.bin", "dump-2.bin", "dump-3.bin"};
  std::vector<std::string> want;
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(ReadFileBytes(dir_.File(names[k])), chips[k]) << names[k];
    want.push_back(Record(
        ChipFields("chipget", "dump", "\"" + dir_.File(names[k]) + "\"", chips[k], k + 1, "ok")));
  }
  EXPECT_EQ(LogRecords(dir_.File("log.json")), want);
}

// A break while the second chip is being programmed: the voltage goes off at the port, the
// log keeps the first chip and says the second was interrupted.
TEST_F(BatchRunTest, ABreakInALaterChipEndsTheBatchSafely) {
  ToolRun run = PutBatch("--repeat=3", 512);
  run.env["LPTBURN_CLOCK"] = "real";
  run.answers = {{.when = "Vstavi EPROM", .nth = 1}, {.when = "Vstavi EPROM", .nth = 2}};
  // Past the voltage's settling second, into the pulses.
  BreakAfter(run, "Programiranje...", 2, 1300);
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 255) << r.err;
  EXPECT_NE(r.err.find("chipput: 2 chips: 1 programmed and verified, 1 cut short (chip 2)"),
            std::string::npos)
      << r.err;
  std::vector<unsigned> commands = LatchedCommands(ReadTrace(dir_.File("trace")), 0x378);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x06u), 2);  // VPP_N 0: voltage on
  ASSERT_GE(commands.size(), 4u);
  EXPECT_EQ(std::vector<unsigned>(commands.end() - 4, commands.end()),
            (std::vector<unsigned>{0x0B, 0x09, 0x07, 0x0F}));
  EXPECT_EQ(LogRecords(dir_.File("log.json")),
            (std::vector<std::string>{PutRecord(1, "ok"), PutRecord(2, "interrupted")}));
}

// A break at the second chip's prompt: no chip of its own was begun, so the log and the
// tally hold the first alone.
TEST_F(BatchRunTest, ABreakAtALaterPromptLogsNoChipForIt) {
  ToolRun run = PutBatch("--repeat", 256);
  run.answers = {{.when = "Vstavi EPROM", .nth = 1}};
  BreakAfter(run, "Vstavi EPROM", 2, 50);
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 255) << r.err;
  EXPECT_NE(r.err.find("chipput: 1 chip: 1 programmed and verified\n"), std::string::npos) << r.err;
  EXPECT_EQ(LogRecords(dir_.File("log.json")), std::vector<std::string>{PutRecord(1, "ok")});
}

// A log that no longer takes a record (a full disk) stops the batch after that chip.
TEST_F(BatchRunTest, ALogThatFailsStopsTheBatchAfterItsChip) {
  ToolRun run = PutBatch("--repeat=3", 256);
  run.args[2] = "--log=/dev/full";
  run.answers = {{.when = "Vstavi EPROM", .nth = 1}, {.when = "Vstavi EPROM", .nth = 2}};
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 73) << r.err;
  EXPECT_NE(r.err.find("chipput: --log=/dev/full: the record of chip 1 could not be written ("),
            std::string::npos)
      << r.err;
  EXPECT_EQ(LastLine(r.err), "chipput: 1 chip: 1 programmed and verified");
  EXPECT_EQ(r.err.find("chip 2"), std::string::npos) << r.err;
}

// A file system that fills up in the middle of a record: the log is cut back to where the
// record began, so it holds whole records only, and the run ends with 73.
TEST_F(BatchRunTest, ALogOnAFullFileSystemKeepsWholeRecordsOnly) {
  std::string small = dir_.File("small");
  ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
  // The mount is this test process's own, and the tool's, which it starts.
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "no mount namespace of its own here (" << std::strerror(errno) << ")";
  }
  // One whole record before, the file's page left with less room than a record takes.
  constexpr size_t kPage = 4096, kRoom = 80;
  std::string before = "{\"pad\":\"" + std::string(kPage - kRoom - 11, 'x') + "\"}\n";
  std::string log = small + "/log.json";
  WriteFileBytes(log, std::vector<uint8_t>(before.begin(), before.end()));
  int fill = open((small + "/fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fill, 0);
  std::vector<char> block(kPage, 'f');
  while (write(fill, block.data(), block.size()) > 0) {
  }
  for (size_t n = kPage / 2; n > 0; n /= 2) {
    while (write(fill, block.data(), n) > 0) {
    }
  }
  close(fill);
  ToolRun run = PutBatch("--repeat=3", 256);
  run.args[2] = "--log=" + log;
  run.answers = {{.when = "Vstavi EPROM", .nth = 1}, {.when = "Vstavi EPROM", .nth = 2}};
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 73) << r.err;
  EXPECT_NE(r.err.find("chipput: --log=" + log + ": the record of chip 1 could not be written ("),
            std::string::npos)
      << r.err;
  std::vector<uint8_t> after = ReadFileBytes(log);
  EXPECT_EQ(std::string(after.begin(), after.end()), before);
  umount2(small.c_str(), MNT_DETACH);
}

// A log that ends inside a line (a record an older tool cut short) has its line ended
// before the next record, which is a line of its own.
TEST_F(BatchRunTest, ARecordAfterALineCutShortIsALineOfItsOwn) {
  std::string cut = "{\"time\":\"2027-01-02T12:34:56Z\",\"tool\":\"chipput\",\"chip\":1,\"ty";
  WriteFileBytes(dir_.File("log.json"), std::vector<uint8_t>(cut.begin(), cut.end()));
  ToolResult r = RunTool(PutBatch("--repeat=1", 256));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<uint8_t> bytes = ReadFileBytes(dir_.File("log.json"));
  std::string after(bytes.begin(), bytes.end());
  ASSERT_EQ(after.substr(0, cut.size() + 1), cut + "\n");
  // The new record alone, as a log of its own, reads as the chip's record.
  std::string rest = after.substr(cut.size() + 1);
  WriteFileBytes(dir_.File("rest.json"), std::vector<uint8_t>(rest.begin(), rest.end()));
  EXPECT_EQ(LogRecords(dir_.File("rest.json")), std::vector<std::string>{PutRecord(1, "ok")});
}

// A log that cannot be opened is said before any chip, with the programmer untouched.
TEST_F(BatchRunTest, ALogThatCannotBeOpenedEndsBeforeTheFirstChip) {
  WriteFileBytes(dir_.File("image.bin"), FixtureBytes(256));
  ToolRun run{
      "chipput", {"--log=" + dir_.path(), dir_.File("image.bin"), "27256"}, {}, std::nullopt};
  run.env = SimEnv(Sim("27256", dir_.File("chip.bin")), dir_.File("trace"));
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 73);
  EXPECT_NE(r.err.find("chipput: --log=" + dir_.path() + ": cannot be opened ("), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Vstavi"), std::string::npos);
  EXPECT_FALSE(AnyLineCommand(ReadTrace(dir_.File("trace")), 0x378));
}

}  // namespace
