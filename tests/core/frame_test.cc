// Frame pieces the operations share: the prompt and the key wait.
#include "core/frame.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "pc/dos/console.h"
#include "tests/support/tool_state.h"

namespace {

// Checks the prompt and the key wait through real descriptors: the fixture points the console at a
// pipe, so a test can read back the bytes printed. TearDown returns the console to descriptor 2
// before closing the pipe, and resets the global tool state the tests set.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(console_), 0);
    console::SetFdForTesting(console_[1]);
  }
  void TearDown() override {
    console::SetFdForTesting(2);
    close(console_[0]);
    close(console_[1]);
    ResetToolState();
  }
  std::string Console() {
    // Output still held in a buffer would leave this blocking pipe empty and the read waiting.
    console::Flush();
    char buf[256];
    ssize_t n = read(console_[0], buf, sizeof buf);
    return std::string(buf, n > 0 ? n : 0);
  }
  int console_[2];
};

TEST_F(FrameTest, PromptNamesTheTypeAndWhereTheChipGoes) {
  ChipType = "27256";
  ThisTool = ToolKind::kChipGet;
  WritePrompt();
  EXPECT_EQ(Console(), "Vstavi EPROM 27256 v podno\xA7je in pritisni [space]\r\n");
  ChipType = "2764";
  ThisTool = ToolKind::kChipPut;
  WritePrompt();
  EXPECT_EQ(Console(), "Vstavi EPROM 2764 v programator in pritisni [space]\r\n");
}

TEST_F(FrameTest, KeyWaitEndsOnAnyKeyAndLeavesIt) {
  int saved = dup(0);
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  dup2(keys[0], 0);
  ASSERT_EQ(write(keys[1], "\x1b", 1), 1);
  WaitForKey();
  char c = 0;
  // The byte must still be there: WaitForKey notices a key without consuming it.
  EXPECT_EQ(read(0, &c, 1), 1);
  EXPECT_EQ(c, '\x1b');
  dup2(saved, 0);
  close(saved);
  close(keys[0]);
  close(keys[1]);
}

}  // namespace
