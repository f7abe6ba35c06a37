// Console conversion and number formatting.
#include "pc/dos/console.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "pc/end/charset.h"
#include "pc/end/ending.h"

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void UseLocale(const char* name) {
    setenv("LC_ALL", name, 1);
    console::Start();
  }
  void TearDown() override {
    UseLocale("C");
    // The DOS program's bytes, as every other in-process test of its texts expects them.
    charset::Use("IBM852");
    console::SetFdForTesting(2);
  }
};

// "Verifikacija uspešno končano." with BEL, BS, CR and LF around it: the tool's UTF-8 text
// and the CP852 bytes of the DOS screen.
const char kText[] = "\a\bVerifikacija uspešno končano. podnožje\r\n";
// "Verifikacija uspešno končano." with BEL, BS, CR and LF around it, in CP852.
const char kCp852Text[] =
    "\a\bVerifikacija uspe\xE7no kon\x9F"
    "ano. podno\xA7je\r\n";

TEST_F(ConsoleTest, Utf8LocaleShowsTheTextAsItIs) {
  UseLocale("C.UTF-8");
  EXPECT_EQ(console::Convert(kText), kText);
}

// C and POSIX terminals show ASCII alone: the Slovenian letters lose their marks.
TEST_F(ConsoleTest, CLocaleWritesPlainAscii) {
  for (const char* locale : {"C", "POSIX"}) {
    UseLocale(locale);
    EXPECT_EQ(console::Convert(kText), "\a\bVerifikacija uspesno koncano. podnozje\r\n") << locale;
  }
}

// The English lines follow the same rule as the DOS texts.
TEST_F(ConsoleTest, EnglishLinesComeInTheSameCharacterSet) {
  UseLocale("C");
  std::string line = PlatformLine("\u010Dip: podno\u017Eje");
  EXPECT_EQ(line.substr(line.find(": ") + 2), "cip: podnozje\n");
  charset::Use("IBM852");
  line = PlatformLine("podno\u017Eje");
  EXPECT_EQ(line.substr(line.find(": ") + 2), "podno\xA7je\n");
}

TEST_F(ConsoleTest, Ibm852WritesTheDosBytes) {
  charset::Use("IBM852");
  EXPECT_EQ(console::Convert(kText), kCp852Text);
}

// A character the set lacks is spelled out as iconv transliterates it, or one '?'; bytes
// that are no UTF-8 (a name typed in the locale's own set) go out as they came.
TEST_F(ConsoleTest, WhatTheSetLacksIsSpelledOutAndOtherBytesStay) {
  charset::Use("IBM852");
  EXPECT_EQ(console::Convert("a\u20ACb\xE7"
                             "c\u4E00"),
            "aEURb\xE7"
            "c?");
  UseLocale("C");
  EXPECT_EQ(console::Convert("a\u20ACb\u4E00"), "aEURb?");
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
  // 65535 in width 4 still gives five digits.
  for (const Case& c : cases) EXPECT_EQ(FormatNumber(c.value, c.width), c.text);
}

}  // namespace
