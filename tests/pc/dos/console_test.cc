// Console conversion and number formatting.
#include "pc/dos/console.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void UseLocale(const char* name) {
    setenv("LC_ALL", name, 1);
    console::Start();
  }
  void TearDown() override {
    UseLocale("C");
    console::SetFdForTesting(2);
  }
};

// "Verifikacija uspešno končano." with BEL, BS, CR and LF around it: the tool's UTF-8 text
// and the CP852 bytes of the DOS screen.
const char kText[] = "\a\bVerifikacija uspešno končano. podnožje\r\n";
const char kCp852Text[] =
    "\a\bVerifikacija uspe\xE7no kon\x9F"
    "ano. podno\xA7je\r\n";

TEST_F(ConsoleTest, Utf8LocaleShowsTheTextAsItIs) {
  UseLocale("C.UTF-8");
  EXPECT_EQ(console::Convert(kText), kText);
}

TEST_F(ConsoleTest, CLocaleWritesTheCp852Bytes) {
  UseLocale("C");
  EXPECT_EQ(console::Convert(kText), kCp852Text);
  UseLocale("POSIX");
  EXPECT_EQ(console::Convert(kText), kCp852Text);
}

// A character code page 852 lacks is spelled out as iconv transliterates it; a byte that is
// no UTF-8 is one '?'.
TEST_F(ConsoleTest, CLocaleSpellsOutWhatCp852LacksAndMarksBadBytes) {
  UseLocale("C");
  EXPECT_EQ(console::Convert("a\u20ACb\xE7"
                             "c"),
            "aEURb?c");
}

TEST_F(ConsoleTest, WritesReachTheConsoleWhole) {
  UseLocale("C.UTF-8");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  console::SetFdForTesting(fds[1]);
  WriteText("uspešno");
  WriteLine("!");
  WriteNumber(7, 5);
  console::Flush();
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
  for (const Case& c : cases) EXPECT_EQ(FormatNumber(c.value, c.width), c.text);
}

}  // namespace
