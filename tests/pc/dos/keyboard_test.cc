// The key poll: it sees keys without taking them.
#include "pc/dos/keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Puts a pipe's read end on standard input for the test's duration.
class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_stdin_ = dup(0);
    ASSERT_EQ(pipe(fds_), 0);
    dup2(fds_[0], 0);
  }
  void TearDown() override {
    dup2(saved_stdin_, 0);
    close(saved_stdin_);
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  int saved_stdin_ = -1;
  int fds_[2] = {-1, -1};
};

TEST_F(KeyboardTest, KeyIsSeenButLeftUnread) {
  EXPECT_FALSE(KeyWaiting());
  ASSERT_EQ(write(fds_[1], "A", 1), 1);
  EXPECT_TRUE(KeyWaiting());
  EXPECT_TRUE(KeyWaiting());
  char c = 0;
  ASSERT_EQ(read(0, &c, 1), 1);
  EXPECT_EQ(c, 'A');
  EXPECT_FALSE(KeyWaiting());
}

TEST_F(KeyboardTest, EndOfInputCountsAsAKey) {
  close(fds_[1]);
  fds_[1] = -1;
  EXPECT_TRUE(KeyWaiting());
}

}  // namespace
