// Chip file: creation, size check, write-through and the lock.
#include "sim/chip_file.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

// Opens chip files in a temporary directory and compares what the ChipFile object does with what
// is on disk. A successful Open yields an object that holds the file until it is destroyed; a
// refused one yields nothing and explains itself through `failure` and `error`.
TEST(ChipFileTest, MissingFileBecomesAnErasedChip) {
  TempDir dir;
  ChipFile::Failure failure;
  std::string error;
  auto chip = ChipFile::Open(dir.File("new.bin"), 8192, failure, error);
  ASSERT_TRUE(chip) << error;
  EXPECT_EQ(ReadFileBytes(dir.File("new.bin")), std::vector<uint8_t>(8192, 0xFF));
}

TEST(ChipFileTest, WrongSizeIsRefusedWithBothSizes) {
  TempDir dir;
  WriteFileBytes(dir.File("c.bin"), std::vector<uint8_t>(16384, 0x5A));
  ChipFile::Failure failure;
  std::string error;
  // The file holds 16384 bytes and 32768 are asked for; both numbers must appear in a message
  // without a line break.
  EXPECT_FALSE(ChipFile::Open(dir.File("c.bin"), 32768, failure, error));
  EXPECT_EQ(failure, ChipFile::Failure::kBadFile);
  EXPECT_NE(error.find("16384"), std::string::npos) << error;
  EXPECT_NE(error.find("32768"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

TEST(ChipFileTest, ChangesAreWrittenThroughAtOnce) {
  TempDir dir;
  WriteFileBytes(dir.File("c.bin"), std::vector<uint8_t>(8192, 0xA5));
  ChipFile::Failure failure;
  std::string error;
  auto chip = ChipFile::Open(dir.File("c.bin"), 8192, failure, error);
  ASSERT_TRUE(chip);
  chip->Set(100, 0x21);
  // Read while `chip` is still open, so the new byte cannot owe its place on disk to a flush on
  // close.
  std::vector<uint8_t> on_disk = ReadFileBytes(dir.File("c.bin"));
  EXPECT_EQ(on_disk[100], 0x21);
  EXPECT_EQ(on_disk[101], 0xA5);
}

TEST(ChipFileTest, SecondUserIsToldTheFileIsBusy) {
  TempDir dir;
  ChipFile::Failure failure;
  std::string error;
  auto first = ChipFile::Open(dir.File("c.bin"), 8192, failure, error);
  ASSERT_TRUE(first);
  // Both opens come from one process, so the lock must also conflict there. A POSIX fcntl record
  // lock belongs to the process and would let the second open through.
  EXPECT_FALSE(ChipFile::Open(dir.File("c.bin"), 8192, failure, error));
  EXPECT_EQ(failure, ChipFile::Failure::kBusy);
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  // Destroying the first object releases the lock, and the same open then succeeds.
  first.reset();
  EXPECT_TRUE(ChipFile::Open(dir.File("c.bin"), 8192, failure, error));
}

}  // namespace
