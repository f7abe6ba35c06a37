// Following links to the file a name finally leads to, and the hidden name beside it.
#include "base/paths.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

TEST(PathsTest, FollowsRelativeAbsoluteAndDanglingLinksAndRefusesALoop) {
  TempDir dir;
  std::string d = dir.path();
  ASSERT_EQ(mkdir((d + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("sub/real", (d + "/rel").c_str()), 0);            // relative to its folder
  ASSERT_EQ(symlink((d + "/rel").c_str(), (d + "/abs").c_str()), 0);  // a link to a link
  // Each of these two links names the other, so following either never reaches a file; the result
  // is an empty string.
  ASSERT_EQ(symlink("a", (d + "/b").c_str()), 0);
  ASSERT_EQ(symlink("b", (d + "/a").c_str()), 0);
  // The path goes from abs to rel to sub/real, with rel's target taken from the folder that holds
  // the link.
  EXPECT_EQ(base::FollowLinks(d + "/abs"), d + "/sub/real");  // need not exist
  EXPECT_EQ(base::FollowLinks(d + "/plain"), d + "/plain");
  EXPECT_EQ(base::FollowLinks(d + "/a"), "");
}

TEST(PathsTest, FolderAndBaseOfEveryForm) {
  EXPECT_EQ(base::FolderOf("name"), ".");
  // The root keeps its slash, since cutting it off would leave an empty folder name.
  EXPECT_EQ(base::FolderOf("/name"), "/");
  EXPECT_EQ(base::FolderOf("a/b/name"), "a/b");
  EXPECT_EQ(base::BaseOf("a/b/name"), "name");
  EXPECT_EQ(base::BaseOf("name"), "name");
}

TEST(PathsTest, HiddenNameStaysWithinTheFoldersNameLimit) {
  TempDir dir;
  EXPECT_EQ(base::HiddenNameBeside(dir.File("out.vcd")), dir.path() + "/.out.vcd.XXXXXX");
  long limit = pathconf(dir.path().c_str(), _PC_NAME_MAX);
  // At a limit of 255, the leading dot and seven-character ending would make this name 263 long,
  // so part of it must be dropped.
  std::string hidden = base::HiddenNameBeside(dir.File(std::string(limit, 'n')));
  EXPECT_EQ(base::BaseOf(hidden).size(), static_cast<size_t>(limit));
  EXPECT_EQ(base::FolderOf(hidden), dir.path());
}

// Chip 1 keeps the name as given. Later numbers go before the last dot of the final path part, so
// the dot in roms.d does not count and set.tar.hex splits at .hex.
TEST(PathsTest, LaterChipsAreNumberedBeforeTheExtension) {
  struct Case {
    const char* name;
    uint32_t chip;
    const char* numbered;
  } cases[] = {
      {"dump.bin", 1, "dump.bin"},
      {"dump.bin", 2, "dump-2.bin"},
      {"dump.bin", 12, "dump-12.bin"},
      {"dump", 3, "dump-3"},
      {"set.tar.hex", 2, "set.tar-2.hex"},
      {"roms.d/dump", 2, "roms.d/dump-2"},
      {"roms.d/u7.s19", 2, "roms.d/u7-2.s19"},
      // A dot that starts the name is part of it.
      {".rom", 2, ".rom-2"},
      {"dir/.rom", 2, "dir/.rom-2"},
  };
  for (const Case& c : cases) EXPECT_EQ(base::NumberedName(c.name, c.chip), c.numbered) << c.name;
}

}  // namespace
