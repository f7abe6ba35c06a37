// chipget's backup: the held file goes to the first free FILE~, FILE~1, ... and replaces
// nothing that is there.
#include "read/backup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

TEST(BackupTest, TakesTheFirstFreeNameAndReplacesNothing) {
  TempDir dir;
  const std::string target = dir.File("rom.bin");
  const std::vector<uint8_t> held = {0x5A, 0x3C}, mine = {0x21}, earlier = {0x42};
  struct Case {
    std::vector<std::string> taken;  // suffixes already there
    std::string kept;                // the suffix the held file gets
  } cases[] = {{{}, "~"}, {{"~"}, "~1"}, {{"~", "~1", "~3"}, "~2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept);
    for (const char* s : {"~", "~1", "~2", "~3"}) std::remove((target + s).c_str());
    for (const std::string& s : c.taken) WriteFileBytes(target + s, s == "~" ? mine : earlier);
    WriteFileBytes(dir.File(".held"), held);
    files::Kept kept = KeepAsBackup({dir.File(".held"), target});
    EXPECT_EQ(kept.path, target + c.kept);
    EXPECT_EQ(kept.error, "");
    EXPECT_EQ(ReadFileBytes(target + c.kept), held);
    for (const std::string& s : c.taken) {
      EXPECT_EQ(ReadFileBytes(target + s), s == "~" ? mine : earlier) << s;
    }
  }
}

// A folder that takes no new name: the held file stays where it is, and the line says why.
TEST(BackupTest, WhereNoNameCanBeHadTheHeldFileStays) {
  TempDir dir;
  const std::string held = dir.File(".held");
  WriteFileBytes(held, {0x5A});
  files::Kept kept = KeepAsBackup({held, dir.File("no/such/folder/rom.bin")});
  EXPECT_EQ(kept.path, held);
  EXPECT_NE(kept.error.find("not put at " + dir.File("no/such/folder/rom.bin~")), std::string::npos)
      << kept.error;
  EXPECT_EQ(ReadFileBytes(held), std::vector<uint8_t>{0x5A});
}

}  // namespace
