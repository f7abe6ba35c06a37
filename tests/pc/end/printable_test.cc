// Words from the user as a message may show them, pasted back into a shell.
#include "pc/end/printable.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// What bash makes of the quoted word: the round trip is what counts.
std::string AsTheShellReadsIt(const std::string& quoted) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    std::string command = "printf %s " + quoted;
    execlp("bash", "bash", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string said;
  char buf[256];
  ssize_t n = 0;
  while ((n = read(out[0], buf, sizeof buf)) > 0) said.append(buf, static_cast<size_t>(n));
  close(out[0]);
  waitpid(pid, nullptr, 0);
  return said;
}

TEST(ShellWordTest, EachWordComesBackAsOneWordUnchanged) {
  struct Case {
    std::string word;
    std::string quoted;
  } cases[] = {
      {"image.bin", "image.bin"},
      {"/tmp/a-b_c/d+e,f=g@h:i%j", "/tmp/a-b_c/d+e,f=g@h:i%j"},
      {"my image.bin", "'my image.bin'"},
      {"it's", "'it'\\''s'"},
      {"$HOME*", "'$HOME*'"},
      {"", "''"},
      {"a\tb\nc'\\", "$'a\\x09b\\x0Ac\\x27\\x5C'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(ShellWord(c.word), c.quoted);
    EXPECT_EQ(AsTheShellReadsIt(ShellWord(c.word)), c.word);
  }
}

}  // namespace
