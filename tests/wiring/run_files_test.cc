// The guard over a run's files: which names are one file, over the chips of a batch.
#include "wiring/run_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using Role = RunFile::Role;
using Numbering = RunFile::Numbering;

TEST(RunFilesTest, OneFileIsFoundOverTheChipsAskedForAndOnlyThere) {
  TempDir dir;
  WriteFileBytes(dir.File("fw.bin"), FixtureBytes(64));
  // A hard link gives the two names one inode, so comparing the paths as text could not find this
  // pair.
  ASSERT_EQ(link(dir.File("fw.bin").c_str(), dir.File("chip-7.bin").c_str()), 0);
  // The number goes in before the extension, so chip 1500 dumps to d-1500.bin, the log's name.
  // Neither file is created here, so the match cannot depend on the files being there.
  RunFile dump = run_files::Named(Role::kDump, dir.File("d.bin"), {}, Numbering::kDump);
  RunFile log = run_files::Named(Role::kOption, dir.File("d-1500.bin"), "--log");
  RunFile series = run_files::Named(Role::kChipFile, dir.File("chip-%N.bin"), "LPTBURN_LPT1",
                                    Numbering::kChipSeries);
  RunFile image = run_files::Named(Role::kImage, dir.File("fw.bin"));
  // `first` and `last` are both included in the range: chips 1 to 1500 reach the clash with the
  // log, 1 to 1499 stop just short of it.
  struct Case {
    const char* name;
    std::vector<RunFile> files;
    uint32_t first, last;
    bool one_file;
  } cases[] = {
      {"a later chip's dump, yet to be made, checked ahead", {dump, log}, 1, 1500, true},
      {"not among the chips checked", {dump, log}, 1, 1499, false},
      {"checked at its own chip", {dump, log}, 1500, 1500, true},
      {"a chip of a series is the image by a hard link", {image, series}, 1, 9, true},
      {"not among the chips of the series checked", {image, series}, 1, 6, false},
      {"the same chip as the log",
       {series, run_files::Named(Role::kOption, dir.File("fw.bin"), "--log")},
       7,
       7,
       true},
      {"devices are no file a run ruins",
       {run_files::Named(Role::kOption, "/dev/null", "--log"),
        run_files::Named(Role::kSetting, "/dev/null", "LPTBURN_TRACE")},
       1,
       1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_files::FindOneFile(c.files, c.first, c.last).has_value(), c.one_file);
  }
  // The pair keeps the order the files were passed in, and each text names its file as the user
  // would know it: the dump with the chip's number filled in, the option as it is typed.
  auto pair = run_files::FindOneFile({dump, log}, 1500, 1500);
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->first, "the dump " + dir.File("d-1500.bin"));
  EXPECT_EQ(pair->second, "--log=" + dir.File("d-1500.bin"));
}

}  // namespace
