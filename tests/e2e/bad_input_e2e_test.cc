// Hostile and awkward input run end to end: every case has a clear outcome, nothing hangs,
// and nothing the user had is lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "base/shell_word.h"
#include "tests/e2e/e2e_util.h"
#include "tests/support/test_locales.h"
#include "tests/support/test_support.h"

namespace {

// Runs chipput, and once chipget, as a child process against a simulated chip, feeding it images
// of awkward sizes, paths that are not image files, odd names and malformed settings. The fixture
// keeps the chip and trace files in one temporary directory; Put describes a run, the test adjusts
// it, and RunTool executes it. Each outcome is then judged by exit code and console text, usually
// also by the trace or the chip file. Tests that loop over cases call Fresh before each run,
// because a leftover trace or chip would count towards the next case.
constexpr int kNobody = 65534;

class BadInputTest : public ::testing::Test {
 protected:
  // Nothing is started here: the caller gets a description and can still change its environment or
  // user before handing it to RunTool.
  ToolRun Put(const std::string& name, const std::string& type = "27256") {
    ToolRun run{"chipput", {name, type}, {}, std::nullopt};
    run.env = SimEnv(Sim(type, chip()), trace());
    return run;
  }
  std::string chip() const { return dir_.File("chip.bin"); }
  std::string trace() const { return dir_.File("trace"); }
  // Results of remove are ignored, since on the first pass of a loop neither file exists yet.
  void Fresh() {
    std::remove(chip().c_str());
    std::remove(trace().c_str());
  }
  // Judges by the trace of port 0x378, so it means something only for runs whose environment names
  // trace().
  bool Untouched() { return !AnyLineCommand(ReadTrace(trace()), 0x378); }
  TempDir dir_;
};

struct SizeCase {
  uint32_t size;
  const char* type;
  int code;
};

// googletest finds this by argument-dependent lookup and prints a failing row as "8193 on 2764"
// instead of raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.size << " on " << c.type; }

// Sizes sit on both sides of each limit: 8192 bytes fill a 2764 and 8193 are refused there, yet
// 8193 fit a 27256. 65535 and 65536 straddle the 16-bit boundary, and 0 is refused although it
// would fit.
const SizeCase kSizeCases[] = {
    {0, "27256", 65},     {1, "27256", 0},      {8191, "2764", 0},    {8192, "2764", 0},
    {8193, "2764", 65},   {8193, "27256", 0},   {16384, "27128", 0},  {16385, "27128", 65},
    {32767, "27256", 0},  {32768, "27256", 0},  {32769, "27256", 65}, {65535, "27256", 65},
    {65536, "27256", 65}, {70000, "27256", 65},
};

class ImageSizeTest : public BadInputTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ImageSizeTest, AroundEveryLimit) {
  const SizeCase& c = GetParam();
  std::string name = dir_.File("image.bin");
  std::vector<uint8_t> bytes = FixtureBytes(c.size);
  WriteFileBytes(name, bytes);
  ToolResult r = RunTool(Put(name, c.type));
  EXPECT_EQ(r.exit_code, c.code);
  std::vector<uint8_t> burnt = ReadFileBytes(chip());
  if (c.code == 0) {
    // Only the image's own length is compared; 8193 bytes on a 27256 say nothing of the chip past
    // 0x2000.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), burnt.begin()));
  } else {
    EXPECT_TRUE(Untouched());
    EXPECT_TRUE(std::all_of(burnt.begin(), burnt.end(), [](uint8_t b) { return b == 0xFF; }));
  }
  // The image itself is never written.
  EXPECT_EQ(ReadFileBytes(name), bytes);
}

INSTANTIATE_TEST_SUITE_P(Rows, ImageSizeTest, ::testing::ValuesIn(kSizeCases),
                         [](const ::testing::TestParamInfo<SizeCase>& row) {
                           // Test names may hold only letters, digits and underscores, and must be
                           // unique: size and type together give names such as 8193_on_2764.
                           return std::to_string(row.param.size) + "_on_" + row.param.type;
                         });

TEST_F(BadInputTest, ThingsThatAreNotImageFiles) {
  mkdir(dir_.File("adir").c_str(), 0755);
  // The link's target is never created, so opening the link fails just as a missing file does.
  symlink(dir_.File("gone.bin").c_str(), dir_.File("dangling").c_str());
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::string sock_path = dir_.File("sock");
  // The strict comparison leaves room for the terminating NUL that the copy below includes. It is
  // bind that creates the socket's file; nothing needs to listen on it.
  if (sock_path.size() < sizeof address.sun_path) {
    memcpy(address.sun_path, sock_path.c_str(), sock_path.size() + 1);
    bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  struct Case {
    std::string name;
    std::string what;  // the English line that says what is there, or why it cannot be had
  } cases[] = {
      {dir_.File("adir"), "is a directory; name the image file in it"},
      {"/dev/null", "is a device, not an image file; name a file, or pipe the image in with -"},
      {"/dev/zero", "is a device, not an image file; name a file, or pipe the image in with -"},
      {sock_path, "is a socket, not an image file; name a file, or pipe the image in with -"},
      {dir_.File("dangling"), "cannot be opened (No such file or directory); check the name"},
      {dir_.File("missing.bin"), "cannot be opened (No such file or directory); check the name"},
      {dir_.File(std::string(4000, 'x')),
       "cannot be opened (File name too long); use a shorter name"},
  };
  for (const Case& c : cases) {
    // Cut to 60 characters because one of the names has a 4000-character last part.
    SCOPED_TRACE(c.name.substr(0, 60));
    Fresh();
    ToolResult r = RunTool(Put(c.name));
    EXPECT_EQ(r.exit_code, 66);
    // Matched at the very end of stderr, so the DOS-style line with its BEL comes first, the
    // English line second, and nothing follows.
    std::string ending = "\r\nDatoteka " + c.name + " ne obstaja!\a\r\n" + "chipput: " + c.name +
                         ": " + c.what + "\n";
    EXPECT_TRUE(r.err.ends_with(ending)) << r.err;
    EXPECT_TRUE(Untouched());
  }
  close(sock);
}

TEST_F(BadInputTest, UnreadableImageForAnOrdinaryUser) {
  // The run may belong to another user, who needs to get into this directory and create the chip
  // and trace files there.
  chmod(dir_.path().c_str(), 0777);
  std::string name = dir_.File("secret.bin");
  WriteFileBytes(name, FixtureBytes(64));
  // Write permission only: the owner may not read it either. Root would read it regardless of the
  // mode, hence the other uid below.
  chmod(name.c_str(), 0200);
  ToolRun run = Put(name);
  run.run_as_uid = kNobody;
  ToolResult r = RunTool(run);
  // An ordinary user who can read the file despite its mode cannot set up this case. Root is left
  // out of the test because access would succeed for it anyway, while the tool ran under kNobody.
  if (geteuid() != 0 && access(name.c_str(), R_OK) == 0) GTEST_SKIP() << "the file is readable";
  EXPECT_EQ(r.exit_code, 66);
  EXPECT_NE(r.err.find(" ne obstaja!"), std::string::npos);
  EXPECT_TRUE(Untouched());
}

TEST_F(BadInputTest, NamesAreTakenAndEchoedAsTyped) {
  // Blanks and bytes outside ASCII in a name that exists: programmed as any other.
  for (const std::string base : {"with  two blanks.bin", "sl\xE7ka-\xC5\xA1.bin"}) {
    SCOPED_TRACE(base);
    Fresh();
    std::string name = dir_.File(base);
    WriteFileBytes(name, FixtureBytes(32));
    ToolResult r = RunTool(Put(name));
    EXPECT_EQ(r.exit_code, 0);
  }
  // A missing one is echoed byte for byte, not converted as the tool's own texts are.
  std::string missing = dir_.File("na\xE7rt-\xC5\xBE.bin");
  ToolRun run = Put(missing);
  // A lone 0xE7 is not valid UTF-8, so in this locale a conversion of the name would alter it and
  // the search below would fail.
  run.env["LC_ALL"] = "C.UTF-8";
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 66);
  EXPECT_NE(r.err.find("Datoteka " + missing + " ne obstaja!\a"), std::string::npos);
}

// A name holding terminal controls (a window title set, the screen cleared, an 8-bit or
// UTF-8 CSI) reaches neither the Slovenian text nor the English line raw: it is shown as
// the trace quotes it, in C and in a UTF-8 locale alike. The one BEL is the DOS text's own.
TEST_F(BadInputTest, NamesWithTerminalControlsAreShownEscaped) {
  std::string why;
  std::map<std::string, std::string> utf8 = LocaleEnv(why);
  struct Locale {
    const char* name;
    std::map<std::string, std::string> env;
    const char* missing;  // the console's text before and after the name
    const char* empty;
  } locales[] = {
      {"C", {{"LC_ALL", "C"}}, "Datoteka %s ne obstaja!", "Datoteka %s je prazna!"},
      {"UTF-8", utf8, "File %s does not exist!", "File %s is empty!"},
  };
  locales[1].env["LC_ALL"] = kEnglishLocale;
  locales[1].env["LANGUAGE"] = "en";
  // The literals are split after \x9b because a hex escape takes every hex digit that follows:
  // unsplit, the 2 of "2J" would become part of it.
  const std::string names[] = {"title\x1b]0;owned\x07.bin", "clear\x1b[2J.bin",
                               "csi\xc2\x9b"
                               "2J.bin",
                               "csi8\x9b"
                               "2J.bin"};
  for (const Locale& locale : locales) {
    // Tests utf8 and not locale.env, which is never empty here: LC_ALL and LANGUAGE were added to
    // it above.
    if (std::string(locale.name) == "UTF-8" && utf8.empty()) {
      ADD_FAILURE() << "no UTF-8 locale: " << why;
      continue;
    }
    for (const std::string& base : names) {
      for (bool exists : {false, true}) {
        SCOPED_TRACE(std::string(locale.name) + " " + base::ShellWord(base) +
                     (exists ? " empty" : " missing"));
        Fresh();
        std::string name = dir_.File(base);
        // Fresh removes only the chip and the trace. The empty file made for this name under the
        // first locale would otherwise still be there when the second locale expects it missing.
        std::remove(name.c_str());
        if (exists) WriteFileBytes(name, {});
        ToolRun run = Put(name);
        // Applied after Put, so the row's locale wins over any value already set.
        for (const auto& [key, value] : locale.env) run.env[key] = value;
        ToolResult r = RunTool(run);
        EXPECT_EQ(r.exit_code, exists ? 65 : 66) << r.err;
        std::string shown = base::ShellWord(name);
        // Stops here unless the name was really quoted as $'...'; with a plain name the checks for
        // raw controls would prove nothing.
        ASSERT_EQ(shown.substr(0, 2), "$'");
        std::string text = exists ? locale.empty : locale.missing;
        text.replace(text.find("%s"), 2, shown);
        EXPECT_NE(r.err.find(text + "\a\r\nchipput: " + shown + ": "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
        // This one byte covers both forms of CSI, the 8-bit 0x9B and the UTF-8 pair 0xC2 0x9B.
        EXPECT_EQ(r.err.find('\x9b'), std::string::npos) << r.err;
        // The title name holds a BEL of its own, so echoing it raw would raise the count above 1.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\a'), 1) << r.err;
        EXPECT_TRUE(Untouched());
      }
    }
  }
}

// The chip is valid and only the dump's name is unusable. The 21 characters compared end just
// after "at "; what follows them is not checked.
TEST_F(BadInputTest, LongDumpNameIsReportedAfterTheRead) {
  ToolRun run{"chipget", {dir_.File(std::string(4000, 'y')), "2764"}, {}, std::nullopt};
  run.env = SimEnv(Sim("2764", chip()));
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out.substr(0, 21), "Runtime error 003 at ");
}

// Each row spoils one variable of an otherwise good run. The unplug=8192 row is one past a 2764's
// last address, 8191, and the LPTBURN_LPT2 row must fail although the run names no port.
TEST_F(BadInputTest, MalformedSettingsStopBeforeAnyProbe) {
  struct Case {
    const char* var;
    std::string value;
  } cases[] = {
      {"LPTBURN_LPT1", ""},
      {"LPTBURN_LPT1", "NONE"},
      {"LPTBURN_LPT1", "parport0"},
      {"LPTBURN_LPT1", "sim:"},
      {"LPTBURN_LPT1", "sim:27256"},
      {"LPTBURN_LPT1", "sim:27256:"},
      {"LPTBURN_LPT1", "sim:27256:c.bin:stuck=0x"},
      {"LPTBURN_LPT1", "sim:27256:c.bin:weak=1,,unplug=2"},
      {"LPTBURN_LPT2", "sim:2764:c.bin:unplug=8192"},
      {"LPTBURN_CLOCK", "Virtual"},
      {"LPTBURN_REALTIME", "yes"},
      {"LPTBURN_TRACE", "/nonexistent-dir/trace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.var) + "=" + c.value);
    Fresh();
    std::string name = dir_.File("image.bin");
    // A valid image, so that the setting is the only reason to stop.
    WriteFileBytes(name, FixtureBytes(16));
    ToolRun run = Put(name);
    // Set after Put so that the bad value replaces whatever SimEnv gave the same variable.
    run.env[c.var] = c.value;
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.exit_code, 78);
    // 9 is the length of "chipput: ", so the message must open with the tool's name and then the
    // variable at fault.
    EXPECT_EQ(r.err.substr(0, 9 + strlen(c.var)), std::string("chipput: ") + c.var);
    // A single newline in all of stderr also shows that no banner was printed before the
    // complaint.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_TRUE(ReadTrace(trace()).empty());
    // A nonzero result means there is no such file: the run ended before even the simulated chip
    // was created.
    EXPECT_NE(access(chip().c_str(), F_OK), 0);
  }
}

}  // namespace
