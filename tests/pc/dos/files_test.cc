// File services: DOS error numbers, the recorded I/O result, bounded reads and saves that
// never destroy the old file.
#include "pc/dos/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "pc/end/dos_errors.h"
#include "read/backup.h"
#include "tests/support/test_support.h"

namespace {

// Runs the DOS-style file calls on real files in a temporary directory and checks the number each
// leaves behind, the bytes moved and what is on disk afterwards. The calls hand back no status: it
// is recorded, and TakeIoStatus returns it and resets it to 0, so a test takes it before the next
// call can replace it. A save runs OpenNew, WriteBlock, CloseFile, and an ordinary target changes
// only at CloseFile; AbandonUnfinishedSaves gives up a save still open.
class FilesTest : public ::testing::Test {
 protected:
  // With checking off, a failing call leaves its number for TakeIoStatus and the test runs on. The
  // extra take discards whatever an earlier test left recorded.
  void SetUp() override {
    SetIoChecking(false);
    TakeIoStatus();
  }
  void TearDown() override {
    SetIoChecking(true);
    // Gives up a save that a failed ASSERT left open, while dir_ still exists: members are
    // destroyed only after TearDown.
    files::AbandonUnfinishedSaves();
  }
  TempDir dir_;
};

TEST_F(FilesTest, OpenExistingReportsDosNumbers) {
  WriteFileBytes(dir_.File("plain.bin"), {0x12, 0x34});
  mkdir(dir_.File("sub").c_str(), 0755);
  mkfifo(dir_.File("fifo").c_str(), 0644);
  symlink(dir_.File("nowhere").c_str(), dir_.File("dangling").c_str());
  // A missing last name is "file not found", a missing or non-directory parent "path not found".
  // The 300-character name exceeds the 255-byte limit of usual Linux file systems and counts as a
  // path error too.
  struct Case {
    std::string name;
    uint16_t number;
  } cases[] = {
      {dir_.File("plain.bin"), 0},
      {dir_.File("missing.bin"), dos::kFileNotFound},
      {dir_.File("nodir/x.bin"), dos::kPathNotFound},
      {dir_.File("plain.bin/x.bin"), dos::kPathNotFound},
      {dir_.File(std::string(300, 'n')), dos::kPathNotFound},
      {dir_.File("sub"), dos::kAccessDenied},
      // Refused, not waited on: nobody writes to this FIFO.
      {dir_.File("fifo"), dos::kAccessDenied},
      {"/dev/null", dos::kAccessDenied},
      {dir_.File("dangling"), dos::kFileNotFound},
      {"", dos::kFileNotFound},
  };
  for (const Case& c : cases) {
    DosFile f;
    OpenExisting(f, c.name, 1);
    EXPECT_EQ(TakeIoStatus(), c.number) << c.name;
    // A refused open leaves fd negative. Closing it anyway would record kFileNotOpen and spoil the
    // check for 0 below.
    if (f.fd >= 0) CloseFile(f);
    EXPECT_EQ(TakeIoStatus(), 0);
  }
}

TEST_F(FilesTest, ReadOnlyImageOpensForReading) {
  WriteFileBytes(dir_.File("ro.bin"), {0x21, 0x43, 0x65});
  chmod(dir_.File("ro.bin").c_str(), 0444);
  DosFile f;
  OpenExisting(f, dir_.File("ro.bin"), 1);
  ASSERT_EQ(TakeIoStatus(), 0);
  EXPECT_EQ(FileLength(f), 3);
  uint8_t buf[8] = {};
  uint16_t got = 0;
  // Asks for 8 bytes of a 3-byte file: the short count comes back in got, and no error is
  // recorded.
  ReadBlock(f, buf, 8, got);
  EXPECT_EQ(got, 3);
  EXPECT_EQ(buf[2], 0x65);
  CloseFile(f);
  EXPECT_EQ(TakeIoStatus(), 0);
}

TEST_F(FilesTest, LaterFailureReplacesTheRecordedOne) {
  DosFile f;
  OpenExisting(f, dir_.File("missing"), 128);
  CloseFile(f);
  EXPECT_EQ(TakeIoStatus(), dos::kFileNotOpen);
  EXPECT_EQ(TakeIoStatus(), 0);
}

TEST_F(FilesTest, FileLengthCountsRecords) {
  WriteFileBytes(dir_.File("f.bin"), std::vector<uint8_t>(300, 0x5C));
  DosFile f;
  OpenExisting(f, dir_.File("f.bin"), 128);
  // 300 bytes in records of 128 are two whole records; the 44 bytes left over are not counted.
  EXPECT_EQ(FileLength(f), 2);
  CloseFile(f);
}

// The file really holds the 64 bytes asked for, so only the 16-byte array's size can stop the
// read. The exit happens in the child process that EXPECT_EXIT starts.
TEST(FilesDeathTest, ReadBeyondTheBufferIsARangeCheckNotAnOverrun) {
  TempDir dir;
  WriteFileBytes(dir.File("big.bin"), std::vector<uint8_t>(64, 0x3A));
  EXPECT_EXIT(
      {
        DosFile f;
        OpenExisting(f, dir.File("big.bin"), 1);
        uint8_t small[16];
        uint16_t got = 0;
        ReadBlock(f, small, 64, got);
      },
      ::testing::ExitedWithCode(201), "");
}

TEST_F(FilesTest, SaveReplacesTheTargetOnlyWhenClosed) {
  std::string target = dir_.File("dump.bin");
  WriteFileBytes(target, std::vector<uint8_t>(100, 0x77));
  chmod(target.c_str(), 0640);
  DosFile f;
  OpenNew(f, target, 1);
  ASSERT_EQ(TakeIoStatus(), 0);
  std::vector<uint8_t> data(10, 0x42);
  WriteBlock(f, data, 10);
  EXPECT_EQ(ReadFileBytes(target).size(), 100u);  // the old dump is still whole
  CloseFile(f);
  EXPECT_EQ(TakeIoStatus(), 0);
  EXPECT_EQ(ReadFileBytes(target), data);
  struct stat st;
  stat(target.c_str(), &st);
  // The new contents keep the old file's permissions; the mask drops the file type bits from
  // st_mode.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(FilesTest, AbandonedSaveLeavesTheOldFileAndNoLeftovers) {
  std::string target = dir_.File("dump.bin");
  WriteFileBytes(target, std::vector<uint8_t>(5, 0x66));
  DosFile f;
  OpenNew(f, target, 1);
  WriteBlock(f, std::vector<uint8_t>(3, 0x11), 3);
  files::AbandonUnfinishedSaves();
  EXPECT_EQ(ReadFileBytes(target), std::vector<uint8_t>(5, 0x66));
  int entries = 0;
  // The iterator lists hidden names too, so a temporary file left behind would raise the count
  // above 1.
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
  // A plain close, since CloseFile is the step that puts new bytes in the target's place.
  close(f.fd);
}

// A break or a lost console between chipget's save and the verify pass's verdict: once
// the save has replaced the file, the backup is all that is left of the old contents and
// becomes FILE~; before that, the old file is still whole and nothing is kept.
TEST_F(FilesTest, AnEndAfterTheSaveKeepsWhatTheFileHeld) {
  const std::vector<uint8_t> old_bytes(5, 0x66), new_bytes(3, 0x11);
  for (bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "after the save" : "before it");
    std::string target = dir_.File(closed ? "after.bin" : "before.bin");
    WriteFileBytes(target, old_bytes);
    DosFile f;
    OpenNew(f, target, 1);
    files::SetKeeper(KeepAsBackup);
    // Must come before CloseFile, after which the target's name already leads to the new bytes.
    files::HoldPrevious(f);
    WriteBlock(f, new_bytes, 3);
    if (closed) CloseFile(f);
    files::AbandonUnfinishedSaves();
    if (!closed) close(f.fd);
    EXPECT_EQ(ReadFileBytes(target), closed ? new_bytes : old_bytes);
    // An absent file also reads as empty here; the count of entries at the end proves that
    // before.bin~ was not created.
    EXPECT_EQ(ReadFileBytes(target + "~"), closed ? old_bytes : std::vector<uint8_t>());
  }
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 3);  // after.bin, after.bin~, before.bin: nothing hidden is left
}

TEST_F(FilesTest, SaveFollowsLinksAndWritesDevicesInPlace) {
  std::string real = dir_.File("real.bin");
  WriteFileBytes(real, {0x01});
  symlink(real.c_str(), dir_.File("link.bin").c_str());
  DosFile f;
  OpenNew(f, dir_.File("link.bin"), 1);
  WriteBlock(f, std::vector<uint8_t>{0x9A, 0x9B}, 2);
  CloseFile(f);
  EXPECT_EQ(TakeIoStatus(), 0);
  EXPECT_EQ(ReadFileBytes(real), (std::vector<uint8_t>{0x9A, 0x9B}));
  struct stat st;
  lstat(dir_.File("link.bin").c_str(), &st);
  // lstat looks at the link itself, which must survive: the save replaces the file it points to.
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // OpenExisting refuses this device, but a save to it is accepted.
  DosFile dev;
  OpenNew(dev, "/dev/null", 1);
  WriteBlock(dev, std::vector<uint8_t>(4, 0x3C), 4);
  CloseFile(dev);
  EXPECT_EQ(TakeIoStatus(), 0);
}

TEST_F(FilesTest, SaveRefusals) {
  // Replacing a file by rename needs write permission only on its directory, so the refusal has to
  // come from the file's own mode.
  std::string ro = dir_.File("ro.bin");
  WriteFileBytes(ro, {0x55});
  chmod(ro.c_str(), 0444);
  mkdir(dir_.File("sub").c_str(), 0755);
  struct Case {
    std::string name;
    uint16_t number;
  } cases[] = {
      {dir_.File("nodir/x.bin"), dos::kPathNotFound},
      {ro, dos::kAccessDenied},
      {dir_.File("sub"), dos::kAccessDenied},
  };
  for (const Case& c : cases) {
    DosFile f;
    OpenNew(f, c.name, 1);
    EXPECT_EQ(TakeIoStatus(), c.number) << c.name;
    EXPECT_LT(f.fd, 0);
  }
  EXPECT_EQ(ReadFileBytes(ro), std::vector<uint8_t>{0x55});
}

// ENOENT has no row: a missing file and a missing directory both give it, yet the open tests
// expect different numbers for them.
TEST(DosErrorsTest, ErrnoMapsToTheDosNumber) {
  struct Case {
    int err;
    uint16_t number;
  } cases[] = {
      {ENOTDIR, 3},     {ENAMETOOLONG, 3}, {EMFILE, 4},   {ENFILE, 4},  {EACCES, 5},
      {EPERM, 5},       {EISDIR, 5},       {ENOSPC, 101}, {EBADF, 103}, {EROFS, 150},
      {ENOMEDIUM, 152}, {EIO, 162},        {EPIPE, 162},
  };
  for (const Case& c : cases) EXPECT_EQ(dos::FromErrno(c.err), c.number) << c.err;
}

}  // namespace
