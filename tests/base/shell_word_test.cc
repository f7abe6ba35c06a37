// Shell words: each word a user may give comes back from bash as that one word, quoted only
// where it needs it, and ReadShellWord reads back what ShellWord wrote.
#include "base/shell_word.h"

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
      {"--base=0x1000", "--base=0x1000"},
      {"/tmp/a-b_c/d+e,f=g@h:i%j", "/tmp/a-b_c/d+e,f=g@h:i%j"},
      {"my image.bin", "'my image.bin'"},
      {"it's", "'it'\\''s'"},
      {"$HOME*", "'$HOME*'"},
      {"", "''"},
      {"čip €.bin", "'čip €.bin'"},
      {"a\tb\nc'\\", "$'a\\tb\\nc\\'\\\\'"},
      {"\x1b[2J", "$'\\x1b[2J'"},
      // A byte that is no UTF-8: an 8-bit terminal takes 0x9b for a control.
      {"a\x9b\xc4", "$'a\\x9b\\xc4'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    std::string quoted = base::ShellWord(c.word);
    EXPECT_EQ(quoted, c.quoted);
    EXPECT_EQ(AsTheShellReadsIt(quoted), c.word);
    std::string_view text = quoted;
    std::string back;
    EXPECT_TRUE(base::ReadShellWord(text, back));
    EXPECT_EQ(back, c.word);
    EXPECT_TRUE(text.empty());
  }
}

}  // namespace
