// The log's JSON: strings escaped so that any file name makes valid JSON, and a record's
// fields in their order.
#include "core/batch_log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BatchLogTest, StringsAreValidJsonWhateverTheBytes) {
  struct Case {
    std::string text;
    std::string json;
  } cases[] = {
      {"dump.bin", R"("dump.bin")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\nline\x01\x1f", R"("tab\u0009here\u000aline\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      // UTF-8 stays as it is, from two bytes to four.
      {"\xC5\xA1ip \xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xC5\xA1ip \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      // A byte of another code page (CP852 š), a cut sequence, an overlong form, a
      // surrogate and a code point past U+10FFFF: each byte is U+FFFD.
      {"\xE7.bin", R"("\ufffd.bin")"},
      {"x\xE2\x82", R"("x\ufffd\ufffd")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},
      {"\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\x80z", R"("\ufffdz")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.json;
}

TEST(BatchLogTest, ARecordIsOneLineWithTheFailureWhenThereIsOne) {
  ChipRecord r;
  r.time = "2027-01-02T12:34:56Z";
  r.tool = "chipput";
  r.chip = 3;
  r.type = "27256";
  r.file_role = "image";
  r.file = "rom \"v2\".hex";
  r.size = 32768;
  r.sum16 = 0x1A2B;
  r.crc32 = 0x0089ABCD;
  r.result = "ok";
  EXPECT_EQ(ChipRecordLine(r),
            R"({"time":"2027-01-02T12:34:56Z","tool":"chipput","chip":3,"type":"27256",)"
            R"("image":"rom \"v2\".hex","size":32768,"sum16":"0x1A2B","crc32":"0x0089ABCD",)"
            R"("result":"ok"})"
            "\n");
  r.result = "failed";
  r.failure = ChipFailure{"programming", 0x0123, 0x5A, 0x00, {}};
  std::string line = ChipRecordLine(r);
  EXPECT_NE(line.find(R"("result":"failed","failure":"programming","address":"0x0123",)"
                      R"("expected":"0x5A","actual":"0x00"})"
                      "\n"),
            std::string::npos)
      << line;
  // The explanation's kind and figures, with the line only where one is named.
  r.failure->diagnosis = ChipDiagnosis{"data-line", 37, {0x0001, 0x0004}, "D3", 15, 0, 0};
  EXPECT_TRUE(ChipRecordLine(r).ends_with(
      R"("actual":"0x00","diagnosis":{"kind":"data-line","bytes":37,)"
      R"("addresses":["0x0001","0x0004"],"line":"D3","pin":15,"level":0}})"
      "\n"))
      << ChipRecordLine(r);
  r.failure->diagnosis = ChipDiagnosis{"scattered", 2, {0x0010, 0x7FFF}, "", 0, -1, 3};
  EXPECT_TRUE(ChipRecordLine(r).ends_with(
      R"("diagnosis":{"kind":"scattered","bytes":2,"addresses":["0x0010","0x7FFF"],)"
      R"("unstable":3}})"
      "\n"))
      << ChipRecordLine(r);
  // The timing line's figures in full, where the pulses did not keep their schedule.
  r.timing = ChipTiming{36, 4200000, 2, 3700000};
  EXPECT_TRUE(ChipRecordLine(r).ends_with(
      R"("unstable":3},"timing":{"late_ticks":36,"latest_tick_us":4200,"long_pulses":2,)"
      R"("longest_overrun_us":3700}})"
      "\n"))
      << ChipRecordLine(r);
}

}  // namespace
