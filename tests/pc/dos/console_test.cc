// Console conversion and number formatting.
#include "pc/dos/console.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// Locale and output descriptor are process-wide, so the fixture resets both after each test.
class ConsoleTest : public ::testing::Test {
 protected:
  void UseLocale(const char* name) {
    // Set before Start, which is what takes up the new locale.
    setenv("LC_ALL", name, 1);
    console::Start();
  }
  void TearDown() override {
    UseLocale("C");
    console::SetFdForTesting(2);
  }
};

// "Verifikacija uspešno končano." with BEL, BS, CR and LF around it, in CP852.
const char kCp852Text[] =
    "\a\bVerifikacija uspe\xE7no kon\x9F"
    "ano. podno\xA7je\r\n";

TEST_F(ConsoleTest, Utf8LocaleShowsTheSlovenianLetters) {
  UseLocale("C.UTF-8");
  // CP852 E7, 9F and A7 become the two-byte forms C5 A1, C4 8D and C5 BE, while BEL, BS, CR and LF
  // pass through. The literal breaks after \x8D because the "a" that follows would count as
  // another hex digit.
  EXPECT_EQ(console::Convert(kCp852Text),
            "\a\bVerifikacija uspe\xC5\xA1no kon\xC4\x8D"
            "ano. podno\xC5\xBEje\r\n");
}

TEST_F(ConsoleTest, CLocaleKeepsTheCp852Bytes) {
  UseLocale("C");
  EXPECT_EQ(console::Convert(kCp852Text), kCp852Text);
}

TEST_F(ConsoleTest, WritesReachTheConsoleWhole) {
  UseLocale("C.UTF-8");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  console::SetFdForTesting(fds[1]);
  WriteText("uspe\xE7no");
  WriteLine("!");
  WriteNumber(7, 5);
  console::Flush();
  // With the write end closed, the read below gets end of file instead of blocking if nothing was
  // written.
  close(fds[1]);
  char buf[64];
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "uspe\xC5\xA1no!\r\n    7");
}

TEST(FormatNumberTest, PadsOnTheLeftAndNeverCuts) {
  struct Case {
    uint16_t value;
    uint8_t width;
    const char* text;
  } cases[] = {
      {7, 5, "    7"}, {100, 4, " 100"}, {32767, 5, "32767"}, {65535, 4, "65535"}, {0, 5, "    0"}};
  // 65535 in width 4 still gives five digits.
  for (const Case& c : cases) EXPECT_EQ(FormatNumber(c.value, c.width), c.text);
}

}  // namespace
