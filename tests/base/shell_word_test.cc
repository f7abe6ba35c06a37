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

// A name is shown as it is unless a byte of it is a terminal control; then quoted as the
// trace quotes it. The line's last guard escapes the same bytes and no others.
TEST(ShellWordTest, NamesShowControlsEscapedAndNothingElseChanged) {
  struct Case {
    std::string word;
    std::string shown;
    std::string without_controls;
  } cases[] = {
      {"my image.bin", "my image.bin", "my image.bin"},
      {"čip €.bin", "čip €.bin", "čip €.bin"},
      // Latin-2 and CP852 letters outside UTF-8 stay as they always were.
      {"sl\xe7ka\xb9.bin", "sl\xe7ka\xb9.bin", "sl\xe7ka\xb9.bin"},
      {"a\x1b]0;t\x07", "$'a\\x1b]0;t\\x07'", "a\\x1b]0;t\\x07"},
      {"\x1b[2J\xb9", "$'\\x1b[2J\\xb9'", "\\x1b[2J\xb9"},
      {"csi\xc2\x9b", "$'csi\\xc2\\x9b'", "csi\\xc2\\x9b"},
      {"csi\x9b", "$'csi\\x9b'", "csi\\x9b"},
      {"del\x7f", "$'del\\x7f'", "del\\x7f"},
      {"tab\tx", "$'tab\\tx'", "tab\\x09x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::ShellWord(c.word));
    EXPECT_EQ(base::ShownWord(c.word), c.shown);
    EXPECT_EQ(base::WithoutControls(c.word), c.without_controls);
  }
}

}  // namespace
