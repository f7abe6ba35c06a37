// A batch's file names and its tally line.
#include "core/batch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BatchTest, LaterChipsAreNumberedBeforeTheExtension) {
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
  for (const Case& c : cases) EXPECT_EQ(NumberedName(c.name, c.chip), c.numbered) << c.name;
}

TEST(BatchTest, TheTallyCountsEveryEnd) {
  BatchState b;
  b.succeeded = 4;
  b.failed = {{3, 0x0123}};
  EXPECT_EQ(TallyText(b, BatchWork::kProgrammed),
            "5 chips: 4 programmed and verified, 1 failed (chip 3 at 0x0123)");
  b.failed.push_back({5, std::nullopt});
  b.cut_short = 6;
  EXPECT_EQ(TallyText(b, BatchWork::kProgrammed),
            "7 chips: 4 programmed and verified, 2 failed (chip 3 at 0x0123, chip 5), 1 cut "
            "short (chip 6)");
  BatchState one;
  one.succeeded = 1;
  EXPECT_EQ(TallyText(one, BatchWork::kRead), "1 chip: 1 read and verified");
}

}  // namespace
