// Start-up of the real tools on the simulator: banner, detection, command-line check,
// usage texts, the image presence test and the exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "tests/e2e/e2e_util.h"
#include "tests/support/test_support.h"

namespace {

// Runs chipput, chipget and chipchk as separate processes and compares their standard error, exit
// code, port trace and files left behind with fixed expectations. A test usually takes a ToolRun
// from the fixture, changes some environment settings, runs it with RunTool and reads the trace
// back through ReadTrace. The temporary directory is the state that runs share: gtest builds a new
// fixture for each test, but the cases inside one test use the same directory, so a loop that
// looks at the trace removes the old one first. The tests also fix an order: settings are judged
// before a port is probed, and the probe comes before the command line is judged.
class StartupTest : public ::testing::Test {
 protected:
  // Builds the value of a port setting, with the chip file placed in the temporary directory. It
  // hides the namespace-level Sim inside the fixture and the tests, which is why that one is
  // called as ::Sim.
  std::string Sim(const std::string& name, const std::string& type = "27256") {
    return "sim:" + type + ":" + dir_.File(name);
  }
  // The default set-up: one 27256 simulator on chip1.bin and a trace in the temporary directory.
  // Tests overwrite or erase entries of run.env afterwards, so a setting named here is only a
  // starting value.
  ToolRun Run(const std::string& tool, std::vector<std::string> args) {
    ToolRun run{tool, std::move(args), {}, std::nullopt};
    run.env = SimEnv(::Sim("27256", dir_.File("chip1.bin")), trace());
    return run;
  }
  std::string trace() const { return dir_.File("trace"); }
  // Stops right after the port name, without the line's end. The CR LF that follows belongs to
  // whatever comes next, and the usage texts below begin with it for that reason.
  std::string Banner(const std::string& tool, const std::string& port = "LPT1") {
    return "\r\n" + BannerOf(tool) + "na " + port;
  }
  TempDir dir_;
};

// Compared byte for byte, so the blank after "eproma" matters: this text has it and the other two
// do not. Searches that must match all three tools use "->Tip eproma", which stops before the
// blank.
const char kChipPutUsage[] =
    "\r\n"
    "CHIPPUT datoteka.bin tip\r\n"
    "CHIPPUT                  ->Ime sistemskega programa\r\n"
    "        datoteka.bin     ->Ime binarne datoteke\r\n"
    "                     tip ->Tip eproma \r\n"
    "\a\r\n";
const char kChipGetUsage[] =
    "\r\n"
    "CHIPGET datoteka.bin tip\r\n"
    "CHIPGET                  ->Ime sistemskega programa\r\n"
    "        datoteka.bin     ->Ime binarne datoteke\r\n"
    "                     tip ->Tip eproma\r\n"
    "\a\r\n";
const char kChipChkUsage[] =
    "\r\n"
    "CHIPCHK tip\r\n"
    "CHIPCHK     ->Ime sistemskega programa\r\n"
    "        tip ->Tip eproma\r\n"
    "\a\r\n";

// The whole of standard error is compared: banner, usage text and one English line, with nothing
// between or after them. Standard output must stay empty.
TEST_F(StartupTest, EachToolShowsItsUsageTextByteForByte) {
  struct Case {
    const char* tool;
    const char* usage;
    const char* why;  // the English line after it
  } cases[] = {
      {"chipput", kChipPutUsage, "expected FILE TYPE, got 0 arguments; see chipput --help"},
      {"chipget", kChipGetUsage, "expected FILE TYPE, got 0 arguments; see chipget --help"},
      {"chipchk", kChipChkUsage, "expected TYPE, got 0 arguments; see chipchk --help"},
  };
  for (const Case& c : cases) {
    ToolResult r = RunTool(Run(c.tool, {}));
    EXPECT_EQ(r.err, Banner(c.tool) + c.usage + c.tool + ": " + c.why + "\n") << c.tool;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_code, 64);
  }
}

TEST_F(StartupTest, BadCommandLinesGetTheUsageTextAndTouchNoLine) {
  WriteFileBytes(dir_.File("img.bin"), std::vector<uint8_t>(16, 0x5A));
  std::string img = dir_.File("img.bin");
  // The type must match exactly. A number parser would take "02764" and " 27256", and a prefix
  // match would take "27256A"; both have to fail here. The empty string is one argument, so it
  // tests the type and not the argument count.
  struct Case {
    const char* tool;
    std::vector<std::string> args;
  } cases[] = {
      {"chipget", {"27256"}},
      {"chipchk", {"27256", "27256"}},
      {"chipput", {img}},
      {"chipput", {img, "27256", "x"}},
      {"chipchk", {"27C256"}},
      {"chipchk", {"27256A"}},
      {"chipchk", {"2725"}},
      {"chipchk", {"02764"}},
      {"chipchk", {" 27256"}},
      {"chipchk", {""}},
      {"chipget", {img, "2764 "}},
      // A bad type wins over a missing file: the file is not looked at.
      {"chipput", {dir_.File("missing.bin"), "27C64"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + (c.args.empty() ? "" : c.args.back()));
    // Without this, commands traced by an earlier case would be counted against this one.
    std::remove(trace().c_str());
    ToolResult r = RunTool(Run(c.tool, c.args));
    EXPECT_EQ(r.exit_code, 64);
    EXPECT_NE(r.err.find("->Tip eproma"), std::string::npos);
    // Asks about line commands only, not for an empty trace: the programmer is detected before the
    // command line is judged, so the probe's own traffic may be there.
    EXPECT_FALSE(AnyLineCommand(ReadTrace(trace()), 0x378));
  }
}

// Only the argument check is under test. The simulated chip stays a 27256 whatever type is named,
// and the exit code is left unasserted.
TEST_F(StartupTest, GoodCommandLinesPassTheCheck) {
  WriteFileBytes(dir_.File("img.bin"), std::vector<uint8_t>(16, 0x5A));
  WriteFileBytes(dir_.File("name with blanks.bin"), std::vector<uint8_t>(16, 0x5A));
  struct Case {
    const char* tool;
    std::vector<std::string> args;
  } cases[] = {
      {"chipchk", {"27256"}},
      {"chipchk", {"27128"}},
      {"chipchk", {"2764"}},
      {"chipget", {dir_.File("out.bin"), "27128"}},
      {"chipput", {dir_.File("img.bin"), "2764"}},
      {"chipput", {dir_.File("name with blanks.bin"), "27256"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args.back());
    ToolRun run = Run(c.tool, c.args);
    // Nothing below reads a trace, so the setting is dropped and no old file has to be removed
    // between cases.
    run.env.erase("LPTBURN_TRACE");
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.err.find("->Tip eproma"), std::string::npos);
    EXPECT_EQ(r.err.find("ne obstaja"), std::string::npos);
    // The 2 covers the CR LF that ends the banner's line. A usage text starts with the same CR LF,
    // so this comparison alone would not tell success from refusal; the search for "->Tip eproma"
    // does that.
    EXPECT_EQ(r.err.substr(0, Banner(c.tool).size() + 2), Banner(c.tool) + "\r\n");
  }
}

TEST_F(StartupTest, AbsentImageFile) {
  // On Linux a directory can be opened for reading, so a successful open alone does not prove that
  // there is an image. The tool has to report this one as absent too.
  mkdir(dir_.File("adir").c_str(), 0755);
  WriteFileBytes(dir_.File("ro.bin"), std::vector<uint8_t>(16, 0x5A));
  chmod(dir_.File("ro.bin").c_str(), 0444);
  // "x.bin" and "nodir/x.bin" fail with the same system error. The expected texts differ because
  // the second must also say that the folder is what is missing.
  struct Case {
    std::string name;
    bool absent;
    std::string why;  // the line after the absent-file message
  } cases[] = {
      {dir_.File("x.bin"), true, ": cannot be opened (No such file or directory); check the name"},
      {dir_.File("adir"), true, ": is a directory; name the image file in it"},
      {dir_.File("nodir/x.bin"), true,
       ": cannot be opened (No such file or directory); a folder on the path does not exist; "
       "create it or name another"},
      // Opened for reading only, so a read-only image is present.
      {dir_.File("ro.bin"), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(trace().c_str());
    ToolResult r = RunTool(Run("chipput", {c.name, "27256"}));
    if (c.absent) {
      // Two messages in a fixed order: the tool's own text with its bell, then the English line
      // with the reason. The name appears in both exactly as it was given.
      EXPECT_EQ(r.err, Banner("chipput") + "\r\nDatoteka " + c.name + " ne obstaja!\a\r\n" +
                           "chipput: " + c.name + c.why + "\n");
      EXPECT_EQ(r.exit_code, 66);
      EXPECT_FALSE(AnyLineCommand(ReadTrace(trace()), 0x378));
    } else {
      EXPECT_EQ(r.err.find("ne obstaja"), std::string::npos);
    }
  }
}

// The traffic of one full, unanswered probe, as PortTraffic gives it: 5 opening entries, then 8
// rounds of one status read and 9 writes, 5 + 8 * 10 = 85 in all. Within a round the data goes 10,
// 50, 10, so only bit 0x40 changes, and "c 00", "c 01" follows each of the three values.
const std::vector<std::string> kProbe = [] {
  std::vector<std::string> p = {"d aa", "c 00", "c 01", "d 00", "d 10"};
  for (int i = 0; i < 8; ++i) {
    p.push_back("s");  // status value varies; compared by prefix
    for (const char* s : {"d 10", "c 00", "c 01", "d 50", "c 00", "c 01", "d 10", "c 00", "c 01"})
      p.push_back(s);
  }
  return p;
}();

void ExpectWholeProbe(const std::vector<std::string>& traffic) {
  // Has to be an ASSERT, since the loop indexes kProbe by the traffic's length. It leaves only
  // this helper, not the test that called it, so callers must still cope with traffic of the wrong
  // length, even none.
  ASSERT_EQ(traffic.size(), kProbe.size());
  for (size_t i = 0; i < traffic.size(); ++i) {
    // Compares only as many characters as the expected entry has, so "s" accepts any status value
    // while the writes must match in full.
    EXPECT_EQ(traffic[i].substr(0, kProbe[i].size()), kProbe[i]) << i;
  }
}

TEST_F(StartupTest, DetectionOrder) {
  // "none" means there is no port, so nothing is probed; "empty" is a port that is probed and does
  // not answer. With ":nochip" the port is still chosen, because detection looks for the
  // programmer and not for a chip. In "both", LPT2 must see no traffic at all once LPT1 has
  // answered.
  struct Case {
    const char* name;
    std::string lpt1, lpt2;
    std::string port;  // "" when none answers
    bool lpt1_probed, lpt2_probed;
  } cases[] = {
      {"first", Sim("a.bin"), "empty", "LPT1", true, false},
      {"both", Sim("a.bin"), Sim("c.bin", "2764"), "LPT1", true, false},
      {"second only", "empty", Sim("b.bin"), "LPT2", true, true},
      {"zero first entry", "none", Sim("b.bin"), "LPT2", false, true},
      {"neither", "empty", "empty", "", true, true},
      {"no ports", "none", "none", "", false, false},
      {"empty socket still echoes", Sim("a.bin") + ":nochip", "none", "LPT1", true, false},
      {"unplugged cable", "empty", "none", "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(trace().c_str());
    // Detection comes before the command line is looked at, so the usage text ends the
    // run right after it.
    ToolRun run = Run("chipchk", {});
    run.env["LPTBURN_LPT1"] = c.lpt1;
    run.env["LPTBURN_LPT2"] = c.lpt2;
    ToolResult r = RunTool(run);
    auto trace_entries = ReadTrace(trace());
    // LPT1's traffic is told from LPT2's by base address: 0x378 for the first, 0x278 for the
    // second.
    auto lpt1 = PortTraffic(trace_entries, 0x378);
    auto lpt2 = PortTraffic(trace_entries, 0x278);
    if (c.port.empty()) {
      // The tool's own text, then only the hints (tests/e2e/hints_e2e_test.cc).
      const std::string kFailure =
          "\r\n" + BannerOf("chipchk") + "Napaka programatorja!\a\r\nchipchk: ";
      EXPECT_EQ(r.err.substr(0, kFailure.size()), kFailure);
      EXPECT_EQ(r.exit_code, 69);
    } else {
      EXPECT_EQ(r.err.substr(0, Banner("chipchk", c.port).size()), Banner("chipchk", c.port));
    }
    // Of the cases above only "second only" gets here: LPT1 was probed, gave no answer and was
    // passed over. Its traffic must then be the probe and nothing more, ending with "c 01".
    if (c.lpt1_probed && c.port == "LPT2") {
      ExpectWholeProbe(lpt1);
      // The check for empty is needed because a failed ASSERT in ExpectWholeProbe returns here,
      // and back() on an empty vector is undefined.
      EXPECT_EQ(lpt1.empty() ? "" : lpt1.back(), "c 01");
    }
    EXPECT_EQ(!lpt1.empty(), c.lpt1_probed);
    EXPECT_EQ(!lpt2.empty(), c.lpt2_probed);
    // Nothing ever touches the DMA controller's ports 0 to 2.
    for (const TraceEntry& e : trace_entries) EXPECT_GT(e.port, 2u);
  }
}

// The detection failure comes first, as it always did; a command line that is wrong as
// well is named after it, one that is right adds nothing.
TEST_F(StartupTest, NoProgrammerWinsOverABadCommandLineWhichIsNamedAfterIt) {
  WriteFileBytes(dir_.File("image.bin"), FixtureBytes(64));
  // In the first three cases the command line is wrong as well, yet the exit code stays 69 and not
  // 64, and the usage table is not printed. Only the one English line is added; for the last case
  // `usage` is empty, so the text must end with the hint about LPT1.
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    std::string usage;
  } cases[] = {
      {"chipget",
       {"only-one"},
       "chipget: expected FILE TYPE, got 1 argument; see chipget --help\n"},
      {"chipput", {}, "chipput: expected FILE TYPE, got 0 arguments; see chipput --help\n"},
      {"chipchk",
       {"27C256"},
       "chipchk: type '27C256': not a chip type; use 27256, 27128 or 2764; see chipchk --help\n"},
      {"chipput", {dir_.File("image.bin"), "27256"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usage);
    ToolRun run = Run(c.tool, c.args);
    run.env["LPTBURN_LPT1"] = "empty";
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.err, "\r\n" + BannerOf(c.tool) + "Napaka programatorja!\a\r\n" + c.tool +
                         ": LPT1 (empty): no programmer answered there; is the programmer "
                         "switched on, and its cable plugged in at both ends?\n" +
                         c.usage);
    EXPECT_EQ(r.exit_code, 69);
  }
}

// A slip in a setting's name would leave the setting at its default unseen: the line
// names it and the nearest setting, and the run is the same as without it; --list-ports,
// which shows what the settings make of LPT1 and LPT2, names it too.
TEST_F(StartupTest, MisspeltSettingIsNamedWithTheNearest) {
  ToolRun run = Run("chipchk", {"27256"});
  // The reference run. It differs from the next one only by the misspelt variable, so the later
  // output must be the warning followed by exactly this text.
  ToolResult plain = RunTool(run);
  run.env["LPTBURN_LTP1"] = "sim:27256:" + dir_.File("other.bin");
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.err,
            "chipchk: LPTBURN_LTP1: not a setting; did you mean LPTBURN_LPT1?\n" + plain.err);
  EXPECT_EQ(r.exit_code, plain.exit_code);
  EXPECT_EQ(r.exit_code, 0);
  // The misspelt setting names a chip file of its own. That the file was not made shows that the
  // value had no effect.
  EXPECT_NE(access(dir_.File("other.bin").c_str(), F_OK), 0);

  ToolRun listing = Run("chipchk", {"--list-ports"});
  listing.env["LPTBURN_LTP1"] = "sim:27256:" + dir_.File("other.bin");
  r = RunTool(listing);
  EXPECT_EQ(r.err, "chipchk: LPTBURN_LTP1: not a setting; did you mean LPTBURN_LPT1?\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST_F(StartupTest, MalformedSetupIsOneClearLineBeforeAnyProbe) {
  // The LPTBURN_LPT2 case has a good programmer on LPT1, which detection would choose without
  // touching LPT2. It must fail all the same, so the settings are checked as a whole and not when
  // a port is first used.
  struct Case {
    const char* var;
    std::string value;
    int code;
  } cases[] = {
      {"LPTBURN_LPT1", "lpt1", 78},
      {"LPTBURN_LPT1", "sim:27C256:x.bin", 78},
      {"LPTBURN_LPT2", "sim:27256:x.bin:pulses=99", 78},
      {"LPTBURN_CLOCK", "fast", 78},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::remove(trace().c_str());
    ToolRun run = Run("chipchk", {"27256"});
    run.env[c.var] = c.value;
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.exit_code, c.code);
    // The 9 is the length of "chipchk: ". Starting with it also shows that no banner was printed,
    // since a banner begins with CR LF.
    EXPECT_EQ(r.err.substr(0, 9), "chipchk: ");
    // The first line feed is also the last character, so there is exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_TRUE(ReadTrace(trace()).empty());
  }
}

TEST_F(StartupTest, ChipFileOfTheWrongSizeIsRefused) {
  // 8192 bytes is the size of a 2764, while the setting asks for a 27256 with 32768. The file must
  // be refused as it is, neither padded nor replaced, and the message must name the size found.
  WriteFileBytes(dir_.File("chip1.bin"), std::vector<uint8_t>(8192, 0x5A));
  ToolResult r = RunTool(Run("chipchk", {"27256"}));
  EXPECT_EQ(r.exit_code, 78);
  EXPECT_NE(r.err.find("8192"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFileBytes(dir_.File("chip1.bin")), std::vector<uint8_t>(8192, 0x5A));
}

// A node that does not exist must not stop the search: LPT2 still answers. No arguments are given,
// so the usage text follows the banner and only the start is compared.
TEST_F(StartupTest, MissingDeviceNodeCountsAsNoPort) {
  ToolRun run = Run("chipchk", {});
  run.env["LPTBURN_LPT1"] = "/dev/parport-does-not-exist";
  run.env["LPTBURN_LPT2"] = Sim("b.bin");
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.err.substr(0, Banner("chipchk", "LPT2").size()), Banner("chipchk", "LPT2"));
}

TEST_F(StartupTest, HelpAndVersionNeedNoHardwareAndTouchNothing) {
  for (const char* tool : {"chipput", "chipget", "chipchk"}) {
    for (const char* word : {"--help", "-h", "--version"}) {
      SCOPED_TRACE(std::string(tool) + " " + word);
      // Built without the fixture's Run so that the chip file has a name of its own. The trace and
      // the chip file must be missing after every run; as the directory is shared, a file left by
      // one run would fail the later ones too.
      ToolRun run{tool, {word}, {}, std::nullopt};
      // Even a malformed setting is never read.
      run.env = SimEnv(::Sim("27256", dir_.File("chip.bin")), dir_.File("trace"));
      run.env["LPTBURN_LPT2"] = "bogus";
      ToolResult r = RunTool(run);
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.err, "");
      if (std::string(word) == "--version") {
        EXPECT_EQ(r.out, VersionLine(tool));
      } else {
        // The 7 is the length of "Usage: ", so the comparison ends with the tool's name.
        EXPECT_EQ(r.out.substr(0, 7 + std::strlen(tool)), "Usage: " + std::string(tool));
        for (const char* needle : {"27256", "27128", "2764", "LPTBURN_LPT1", "LPTBURN_LPT2",
                                   "LPTBURN_CLOCK", "LPTBURN_TRACE", "255", "lptburn(7)"}) {
          EXPECT_NE(r.out.find(needle), std::string::npos) << needle;
        }
        EXPECT_NE(r.out.find(std::string(tool) + "(1)"), std::string::npos);
      }
      EXPECT_NE(access(dir_.File("trace").c_str(), F_OK), 0);
      EXPECT_NE(access(dir_.File("chip.bin").c_str(), F_OK), 0);
    }
  }
}

TEST_F(StartupTest, TraceThatWouldRuinAFileOfTheRunIsRefused) {
  std::vector<uint8_t> image = FixtureBytes(64);
  std::vector<uint8_t> chip = FixtureBytes(32768);
  mkdir(dir_.File("sub").c_str(), 0755);
  // The same file is reached by a symbolic link and by a path through "sub/..", so comparing the
  // names as text would miss the clash. In the last case the chip file does not exist yet, so
  // there is no file to compare either and the paths themselves must be recognised as one.
  struct Case {
    const char* name;
    const char* tool;
    std::string trace;
    bool chip_exists;
    std::string says;
  } cases[] = {
      {"the image by a link", "chipput", dir_.File("image-link"), true,
       "the image " + dir_.File("image.bin") + " and LPTBURN_TRACE=" + dir_.File("image-link")},
      {"the image by another path", "chipput", dir_.File("sub/../image.bin"), true,
       "the image " + dir_.File("image.bin") +
           " and LPTBURN_TRACE=" + dir_.File("sub/../image.bin")},
      {"the chip file by a link", "chipchk", dir_.File("chip-link"), true,
       "LPTBURN_TRACE=" + dir_.File("chip-link") + " and the chip file " + dir_.File("chip1.bin") +
           " of LPTBURN_LPT1"},
      {"a chip file yet to be made", "chipchk", dir_.File("sub/../chip1.bin"), false,
       "LPTBURN_TRACE=" + dir_.File("sub/../chip1.bin") + " and the chip file " +
           dir_.File("chip1.bin") + " of LPTBURN_LPT1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restored for every case, so that a trace written over a file in one case cannot affect the
    // next. The chip file is removed first because the last case needs it to be missing.
    WriteFileBytes(dir_.File("image.bin"), image);
    std::remove(dir_.File("chip1.bin").c_str());
    if (c.chip_exists) WriteFileBytes(dir_.File("chip1.bin"), chip);
    // From the second case on both calls fail because the links exist. That does no harm: they
    // hold names, and the names stay the same when the files are written anew.
    symlink(dir_.File("image.bin").c_str(), dir_.File("image-link").c_str());
    symlink(dir_.File("chip1.bin").c_str(), dir_.File("chip-link").c_str());
    std::vector<std::string> args = {"27256"};
    if (std::string(c.tool) == "chipput") args = {dir_.File("image.bin"), "27256"};
    ToolRun run = Run(c.tool, args);
    run.env["LPTBURN_TRACE"] = c.trace;
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.exit_code, 78);
    // Both paths are shown as the user wrote them, not resolved, so each can be found again in the
    // command line or the setting.
    EXPECT_EQ(r.err, std::string(c.tool) + ": " + c.says +
                         " are one file; name another file for one of them\n");
    EXPECT_EQ(ReadFileBytes(dir_.File("image.bin")), image);
    if (c.chip_exists) {
      EXPECT_EQ(ReadFileBytes(dir_.File("chip1.bin")), chip);
    } else {
      // The refusal has to come before the simulator makes its chip file.
      EXPECT_NE(access(dir_.File("chip1.bin").c_str(), F_OK), 0);
    }
  }
}

TEST_F(StartupTest, TraceThatCannotBeWrittenIsSaidAndTheOutcomeStands) {
  ToolRun run = Run("chipchk", {"27256"});
  // On Linux every write to /dev/full fails with "No space left on device", while opening it
  // works. The failure therefore comes from writing the trace, not from opening it.
  run.env["LPTBURN_TRACE"] = "/dev/full";
  ToolResult r = RunTool(run);
  EXPECT_EQ(r.exit_code, 0);
  std::string line =
      "chipchk: LPTBURN_TRACE: /dev/full: No space left on device; the trace is "
      "incomplete\n";
  // Guards the subtraction below: with a shorter text the unsigned difference would wrap and
  // substr would throw.
  ASSERT_GE(r.err.size(), line.size());
  EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line);
  EXPECT_NE(r.err.find("Eprom je prazen"), std::string::npos);
}

// A node or file that takes no ppdev request is named as no parallel port, with the
// variable that names it; a programmer on the other port still runs.
TEST_F(StartupTest, DeviceNodeThatIsNotAPortIsReportedAndSkipped) {
  WriteFileBytes(dir_.File("plain"), {});
  // A character device and a plain file: both open, and both refuse the request with the same
  // error, so one expected text serves for the two.
  for (const std::string& node : {std::string("/dev/null"), dir_.File("plain")}) {
    SCOPED_TRACE(node);
    const std::string line = "chipchk: LPT1 (LPTBURN_LPT1): " + node +
                             " is not a parallel port node (Inappropriate ioctl for device); set "
                             "LPTBURN_LPT1 to the port's node (/dev/parportN), or to none\n";
    ToolRun run = Run("chipchk", {"27256"});
    run.env["LPTBURN_LPT1"] = node;
    run.env["LPTBURN_LPT2"] = Sim("b.bin");
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Found on LPT2: the line about LPT1 follows the start-up lines.
    size_t banner = r.err.find(Banner("chipchk", "LPT2"));
    ASSERT_NE(banner, std::string::npos) << r.err;
    // Searching from the banner's position proves the order, and the leading line feed proves that
    // the message starts a line of its own.
    EXPECT_NE(r.err.find("\n" + line, banner), std::string::npos) << r.err;
    // Same bad node, but now without a second port to fall back on. The run fails with 69, and the
    // line about the node is the only explanation, with no hint about cables or power.
    run.env["LPTBURN_LPT2"] = "none";
    r = RunTool(run);
    EXPECT_EQ(r.exit_code, 69);
    EXPECT_EQ(r.err, "\r\n" + BannerOf("chipchk") + "Napaka programatorja!\a\r\n" + line);
  }
}

// One chip file on both ports is a setting that cannot work, not another tool's lock: one
// line, nothing probed, no chip file made.
TEST_F(StartupTest, OneChipFileOnBothPortsIsABadSetting) {
  mkdir(dir_.File("sub").c_str(), 0755);
  // LPT1 already uses chip1.bin through Run. The second spelling leads to the same file by another
  // path, and the message must repeat it as it was given.
  for (const std::string& second : {dir_.File("chip1.bin"), dir_.File("sub/../chip1.bin")}) {
    SCOPED_TRACE(second);
    ToolRun run = Run("chipchk", {"27256"});
    run.env["LPTBURN_LPT2"] = "sim:27256:" + second;
    ToolResult r = RunTool(run);
    EXPECT_EQ(r.exit_code, 78);
    EXPECT_EQ(r.err, "chipchk: LPTBURN_LPT2: chip file " + second + " is LPTBURN_LPT1's chip " +
                         "file too; give each port a chip file of its own, or set LPTBURN_LPT2 " +
                         "to none\n");
    EXPECT_TRUE(ReadTrace(trace()).empty());
    // Holds only while no run has gone ahead in this directory. The run with "-p 1" below uses
    // chip1.bin as its simulated chip, so it has to stay after this loop.
    EXPECT_NE(access(dir_.File("chip1.bin").c_str(), F_OK), 0);
  }
  // Asked for one port, the other is not wired: the run goes on.
  ToolRun run = Run("chipchk", {"-p", "1", "27256"});
  run.env["LPTBURN_LPT2"] = "sim:27256:" + dir_.File("chip1.bin");
  EXPECT_EQ(RunTool(run).exit_code, 0);
  // LPT2's default node named for LPT1: the default gives way, and only LPT1 is told of.
  if (access("/dev/parport1", F_OK) == 0) return;
  // Needs /dev/parport1 to be missing, which the check above ensures. LPTBURN_LPT2 is erased, not
  // set to "none", so that its default applies and meets the same node.
  run = Run("chipchk", {"27256"});
  run.env["LPTBURN_LPT1"] = "/dev/parport1";
  run.env.erase("LPTBURN_LPT2");
  ToolResult r = RunTool(run);
  // No port is left to probe. The text compared next starts 4 characters from the "!", which skips
  // the "!", bell, CR and LF that end the failure message.
  EXPECT_EQ(r.exit_code, 69);
  // What follows is what the kernel lacks, which depends on the machine (ListPortsTest).
  EXPECT_TRUE(r.err.substr(r.err.find('!') + 4)
                  .starts_with("chipchk: no parallel port: LPT1 is /dev/parport1 (LPTBURN_LPT1), "
                               "which does not exist; "))
      << r.err;
}

}  // namespace
