// Message look-up and the filling of a text's values.
#include "pc/end/language.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

// The build's English catalogue, chosen as a user's environment would choose it.
class LanguageTest : public ::testing::Test {
 protected:
  void UseLocale(const char* all, const char* language) {
    setenv("TEXTDOMAINDIR", LPTBURN_BUILD_DIR "/locale", 1);
    setenv("LC_ALL", all, 1);
    setenv("LANGUAGE", language, 1);
    language::Start();
  }
  void TearDown() override {
    unsetenv("TEXTDOMAINDIR");
    unsetenv("LANGUAGE");
    UseLocale("C", "");
  }
};

TEST_F(LanguageTest, CLocaleGivesTheMsgidAndEnglishTheCatalogues) {
  UseLocale("C", "en");
  EXPECT_EQ(Tr("Branje uspešno končano."), "Branje uspešno končano.");
  UseLocale("C.UTF-8", "en");
  EXPECT_EQ(Tr("Branje uspešno končano."), "Reading completed successfully.");
  // A text no catalogue holds is its msgid.
  EXPECT_EQ(Tr("no such text"), "no such text");
}

// An English text with a count needs no entry in the English catalogue: the count alone
// chooses its form.
TEST_F(LanguageTest, CountChoosesTheForm) {
  UseLocale("C.UTF-8", "en");
  const char* one = "%s byte, sum %s, CRC-32 %s";
  const char* many = "%s bytes, sum %s, CRC-32 %s";
  EXPECT_EQ(TrEnN(one, many, 1), one);
  EXPECT_EQ(TrEnN(one, many, 0), many);
  EXPECT_EQ(TrEnN(one, many, 2), many);
}

// Each "%s" takes the next value once: a value that holds "%s" itself (a file's name)
// stays as it is, and a mark with no value left stays for a later fill.
TEST(FillTest, PutsTheValuesInOrderAndOnlyOnce) {
  EXPECT_EQ(Fill("%s reads %s, not 0xFF", {"0x0012", "0x34"}), "0x0012 reads 0x34, not 0xFF");
  EXPECT_EQ(Fill("File %s is too large for EPROM %s!", {"a%sb.bin", "2764"}),
            "File a%sb.bin is too large for EPROM 2764!");
  EXPECT_EQ(Fill("%s: %s, more than a %s holds", {"%s", "9000 bytes"}),
            "%s: 9000 bytes, more than a %s holds");
  EXPECT_EQ(Fill("no marks", {"x"}), "no marks");
  EXPECT_EQ(Fill("%s%s", {"", "end"}), "end");
}

}  // namespace
