// Each run-time error number the tools can stop with, made by a real cause, and the
// English line after the report: which file, the system's reason, what to do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_util.h"
#include "tests/support/test_support.h"

namespace {

#ifdef LPTBURN_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class RuntimeErrorTest : public ::testing::Test {
 protected:
  ToolRun Run(const std::string& tool, std::vector<std::string> args) {
    ToolRun run{tool, std::move(args), {}, std::nullopt};
    run.env = SimEnv(Sim("27256", dir_.File("chip.bin")), dir_.File("trace"));
    return run;
  }
  TempDir dir_;
};

struct ErrorCase {
  const char* name;
  int number;
  // The whole English line after "tool: "; empty where the line goes to the console that
  // failed and is lost with it.
  std::string line;
  bool before_the_read;  // chipget: stopped before any line moved
};

TEST_F(RuntimeErrorTest, EachNumberFromARealCause) {
  std::vector<uint8_t> chip = FixtureBytes(32768);
  std::vector<uint8_t> image = FixtureBytes(64);
  WriteFileBytes(dir_.File("image.bin"), image);
  mkdir(dir_.File("adir").c_str(), 0755);
  WriteFileBytes(dir_.File("ro.bin"), std::vector<uint8_t>(10, 0x42));
  chmod(dir_.File("ro.bin").c_str(), 0444);
  mkfifo(dir_.File("fifo").c_str(), 0644);
  WriteFileBytes(dir_.File("notadir"), {0x42});
  const std::string out = dir_.File("out.bin");

  struct Row {
    ErrorCase c;
    ToolRun run;
  };
  std::vector<Row> rows;
  auto chipget = [&](const std::string& file) { return Run("chipget", {"-q", file, "27256"}); };

  rows.push_back(
      {{"empty name", 2,
        ": cannot be created or replaced (No such file or directory); check the name", true},
       chipget("")});
  rows.push_back({{"missing folder", 3,
                   dir_.File("nodir/out.bin") +
                       ": cannot be created or replaced (No such file or directory); a folder "
                       "on the path does not exist; create it or name another",
                   true},
                  chipget(dir_.File("nodir/out.bin"))});
  rows.push_back({{"a file on the path", 3,
                   dir_.File("notadir/out.bin") +
                       ": cannot be created or replaced (Not a directory); a part of the path "
                       "is not a folder; check the path",
                   true},
                  chipget(dir_.File("notadir/out.bin"))});
  rows.push_back({{"read-only file", 5,
                   dir_.File("ro.bin") + ": is read-only and cannot be replaced; check the "
                                         "permissions of the file and its folder (ls -ld)",
                   true},
                  chipget(dir_.File("ro.bin"))});
  rows.push_back({{"a folder", 5,
                   dir_.File("adir") + ": cannot be created or replaced (Is a directory); name "
                                       "a file, not a folder",
                   true},
                  chipget(dir_.File("adir"))});
  // Names the folder cannot take: the temporary file beside them is shortened to fit, so
  // only the check of the name itself finds them before the chip is read.
  const std::string long_name(300, 'a');
  rows.push_back({{"a name too long", 3,
                   dir_.File(long_name) +
                       ": cannot be created or replaced (File name too long); use a shorter name",
                   true},
                  chipget(dir_.File(long_name))});
  rows.push_back({{"a folder's name too long", 3,
                   dir_.File(long_name + "/out.bin") +
                       ": cannot be created or replaced (File name too long); use a shorter name",
                   true},
                  chipget(dir_.File(long_name + "/out.bin"))});
  // The sanitizers' runtimes may want descriptors of their own: the count is the tool's.
  if (!kSanitized) {
    ToolRun run = chipget(out);
    run.open_files_limit = 5;  // standard input, output, error, the trace and the chip file
    rows.push_back({{"too many open files", 4,
                     out + ": cannot be created or replaced (Too many open files); close some "
                           "files, or raise the limit (ulimit -n)",
                     true},
                    run});
  }
  {
    ToolRun run = chipget(out);
    run.file_size_limit = 1000;
    run.env.erase("LPTBURN_TRACE");  // it would meet the limit too
    rows.push_back({{"file size limit", 101,
                     out + ": cannot be written (File too large); the file may not grow that "
                           "large (ulimit -f); raise the limit",
                     false},
                    run});
  }
  // Not quiet: the line comes after the last progress field, not between them.
  rows.push_back({{"full disk", 101,
                   "/dev/full: cannot be written (No space left on device); free some space, or "
                   "save elsewhere",
                   false},
                  Run("chipget", {"/dev/full", "27256"})});
  rows.push_back({{"a FIFO nobody reads", 152,
                   dir_.File("fifo") + ": cannot be created or replaced (No such device or "
                                       "address); nothing reads it (a FIFO without a reader), "
                                       "or its device is gone",
                   false},
                  chipget(dir_.File("fifo"))});
  {
    ToolRun run = Run("chipchk", {"27256"});
    run.close_stderr = true;
    rows.push_back({{"console closed", 103, "", true}, run});
  }
  {
    ToolRun run = Run("chipget", {out, "27256"});
    run.close_err_when = "Branje...";
    rows.push_back({{"console reader gone", 162, "", false}, run});
  }
  if (geteuid() == 0) {
    // Root writes anywhere; an ordinary user meets the folder's mode.
    mkdir(dir_.File("rodir").c_str(), 0555);
    chmod(dir_.path().c_str(), 0777);
    ToolRun run = chipget(dir_.File("rodir/out.bin"));
    run.run_as_uid = 65534;
    run.env["LPTBURN_LPT1"] = "sim:27256:" + dir_.File("rodir/../chip.bin");
    run.env.erase("LPTBURN_TRACE");
    rows.push_back({{"read-only folder", 5, "", true}, run});
  }

  for (Row& row : rows) {
    const ErrorCase& c = row.c;
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir_.File("chip.bin"), chip);
    chmod(dir_.File("chip.bin").c_str(), 0666);
    std::remove(dir_.File("trace").c_str());
    ToolResult r = RunTool(row.run);
    EXPECT_EQ(r.exit_code, c.number) << r.err;
    char report[32];
    snprintf(report, sizeof report, "Runtime error %03d at ", c.number);
    EXPECT_EQ(r.out.substr(0, 21), report) << r.out;
    std::string tool = row.run.tool + ": ";
    if (!c.line.empty()) {
      std::string line = tool + c.line + "\n";
      ASSERT_GE(r.err.size(), line.size()) << r.err;
      EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line);
    } else if (std::string(c.name) == "read-only folder") {
      EXPECT_NE(r.err.find(tool + dir_.File("rodir/out.bin") +
                           ": cannot be created or replaced (Permission denied)"),
                std::string::npos)
          << r.err;
    }
    if (c.before_the_read && row.run.env.count("LPTBURN_TRACE") != 0) {
      EXPECT_FALSE(AnyLineCommand(ReadTrace(dir_.File("trace")), 0x378));
    }
    EXPECT_EQ(ReadFileBytes(dir_.File("chip.bin")), chip);
  }
  EXPECT_EQ(ReadFileBytes(dir_.File("ro.bin")), std::vector<uint8_t>(10, 0x42));
}

// A read-only file system of its own, in a mount namespace the tool runs in; skipped where
// the machine allows no such namespace.
TEST_F(RuntimeErrorTest, ReadOnlyFileSystemIs150) {
  if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "no unshare";
  std::string mnt = dir_.File("ro");
  mkdir(mnt.c_str(), 0755);
  ToolRun run = Run("chipget", {"-m", "sh", "-c",
                                "mount -t tmpfs -o ro none \"$1\" 2>/dev/null || exit 200; "
                                "shift; exec \"$0\" \"$@\"",
                                ToolPath("chipget"), mnt, "-q", mnt + "/out.bin", "27256"});
  run.binary = "/usr/bin/unshare";
  ToolResult r = RunTool(run);
  if (r.exit_code == 200 || r.exit_code == 1) GTEST_SKIP() << "no read-only mount: " << r.err;
  EXPECT_EQ(r.exit_code, 150) << r.err;
  EXPECT_EQ(r.out.substr(0, 21), "Runtime error 150 at ");
  EXPECT_NE(r.err.find("chipget: " + mnt +
                       "/out.bin: cannot be created or replaced (Read-only "
                       "file system); the file system is read-only; save elsewhere\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(AnyLineCommand(ReadTrace(dir_.File("trace")), 0x378));
}

// The presence test of chipput calls every failure to open "absent"; the line after it
// tells the system's reason, so too few descriptors are not taken for a missing file.
TEST_F(RuntimeErrorTest, AnImageThatCannotBeOpenedSaysWhy) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtimes may want descriptors of their own";
  WriteFileBytes(dir_.File("image.bin"), FixtureBytes(64));
  ToolRun run = Run("chipput", {"-q", dir_.File("image.bin"), "27256"});
  run.open_files_limit = 5;
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 66);
  EXPECT_NE(r.err.find("Datoteka " + dir_.File("image.bin") +
                       " ne obstaja!\a\r\nchipput: " + dir_.File("image.bin") +
                       ": cannot be opened (Too many open files); close some files, or raise "
                       "the limit (ulimit -n)\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(AnyLineCommand(ReadTrace(dir_.File("trace")), 0x378));
}

}  // namespace
