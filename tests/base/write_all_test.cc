// Whole writes, and a writer asked to stop before it began.
#include "base/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

bool AskedToStop() { return true; }

// A stop asked for before the write began (the signal came between the check and the
// call): a full pipe nobody reads gives up at once instead of blocking for good, and one
// with room still takes the whole text.
TEST(WriteAllTest, AStopAskedBeforehandWritesOnlyWhereThereIsRoom) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_EQ(base::WriteAll(p[1], "ab\n", AskedToStop), 0);
  char got[8] = {};
  ASSERT_EQ(read(p[0], got, sizeof got), 3);
  EXPECT_STREQ(got, "ab\n");
  // Filled through a non-blocking description of the same pipe; the writer's stays blocking.
  int filler = open(("/proc/self/fd/" + std::to_string(p[1])).c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(filler, 0);
  std::string page(4096, 'x');
  while (write(filler, page.data(), page.size()) > 0) {
  }
  EXPECT_EQ(base::WriteAll(p[1], "lost\n", AskedToStop), EINTR);
  close(filler);
  close(p[0]);
  close(p[1]);
}

}  // namespace
