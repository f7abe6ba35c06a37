// chipput's image reading in process: the file the presence test found is the one read.
#include "write/image_file.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "core/core_state.h"
#include "core/frame.h"
#include "core/image_buffer.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_state.h"

namespace {

// Sets the chip by hand, as no option parsing runs here. At 32768 bytes, the second test's image
// fills it exactly. The tool's state is global, so it is reset on both sides of a test.
class ImageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetStandInPc();
    ResetToolState();
    ChipType = "27256";
    ChipSize = 32768;
  }
  void TearDown() override { ResetToolState(); }
  TempDir dir_;
};

TEST_F(ImageFileTest, BytesAreTheFilePresenceFound) {
  std::string image = dir_.File("image.bin");
  std::vector<uint8_t> found = FixtureBytes(300);
  WriteFileBytes(image, found);
  ASSERT_TRUE(ImageFileExists(image));
  // Another file takes the name between the check and the reading.
  std::string other = dir_.File("other.bin");
  // The size differs from the first file's 300 bytes, so ImageSize alone tells which one was read.
  // The rename only moves the name: a descriptor opened earlier still reads the old file.
  WriteFileBytes(other, FixtureBytes(500));
  ASSERT_EQ(rename(other.c_str(), image.c_str()), 0);

  EXPECT_EQ(ReadImageFile(image), ImageVerdict::kAccepted);
  EXPECT_EQ(ImageSize, 300);
  EXPECT_EQ(std::vector<uint8_t>(ImageBuffer, ImageBuffer + 300), found);
  EXPECT_LT(Core.image_file.fd, 0) << "the image file stays open after its reading";
}

// No descriptor is left over from a check here, so the reading has to find the file by its name.
TEST_F(ImageFileTest, WithoutThePresenceTestTheNameIsOpened) {
  std::string image = dir_.File("image.bin");
  std::vector<uint8_t> bytes = FixtureBytes(32768);
  WriteFileBytes(image, bytes);
  EXPECT_EQ(ReadImageFile(image), ImageVerdict::kAccepted);
  EXPECT_EQ(std::vector<uint8_t>(ImageBuffer, ImageBuffer + 32768), bytes);
}

}  // namespace
