// Parsing of sim:TYPE:FILE[:OPTIONS].
#include "sim/sim_descriptor.h"

#include <gtest/gtest.h>

namespace {

// Feeds descriptor texts, without the leading sim:, to ParseSimDescriptor and checks the chip,
// file and fault options that come out. One text can describe a series of chips, and ChipFileOf
// and OptionsOfChip then work out the file and options of a given chip number from the parsed
// descriptor. A refused text must return false and leave a one-line message. The accepting tests
// parse into the same descriptor again, so a successful parse has to replace what the earlier text
// left there.
TEST(SimDescriptorTest, AcceptsEveryOption) {
  SimDescriptor d;
  std::string error;
  ASSERT_TRUE(
      ParseSimDescriptor("27128:/tmp/c.bin:pulses=24,stuck=5+0x10,weak=0X3FFF,"
                         "unplug=100,nochip",
                         d, error))
      << error;
  EXPECT_EQ(d.chip.name, "27128");
  EXPECT_EQ(d.file, "/tmp/c.bin");
  EXPECT_EQ(d.options.pulses, 24);
  EXPECT_EQ(d.options.stuck, (std::set<uint16_t>{5, 16}));
  EXPECT_EQ(d.options.weak, (std::set<uint16_t>{0x3FFF}));
  EXPECT_EQ(d.options.unplug, (std::set<uint16_t>{100}));
  EXPECT_TRUE(d.options.nochip);

  ASSERT_TRUE(ParseSimDescriptor("27256:c.bin:dline=7:1,aline=14:0,novpp,flaky=1+0x7FFF", d, error))
      << error;
  EXPECT_EQ(d.options.dline, (StuckLine{7, 1}));
  EXPECT_EQ(d.options.aline, (StuckLine{14, 0}));
  EXPECT_TRUE(d.options.novpp);
  EXPECT_EQ(d.options.flaky, (std::set<uint16_t>{1, 0x7FFF}));

  // The texts before this one set nochip, novpp, dline and aline, so this short one also shows
  // that each goes back to its default.
  ASSERT_TRUE(ParseSimDescriptor("2764:chip.bin", d, error));
  EXPECT_EQ(d.chip.name, "2764");
  EXPECT_EQ(d.options.pulses, 1);
  EXPECT_FALSE(d.options.nochip);
  EXPECT_FALSE(d.options.novpp);
  EXPECT_FALSE(d.options.dline);
  EXPECT_FALSE(d.options.aline);
}

TEST(SimDescriptorTest, RefusesMalformedTextsWithOneLine) {
  // Several rows sit one past a limit. A 27256 ends at 0x7FFF, so 32768 is refused; a 2764 ends at
  // 0x1FFF, so 0x2000 is, and its address lines stop at A12, so aline=13 is too.
  const char* bad[] = {
      "",
      "27256",
      "27C256:c.bin",
      "27256::pulses=2",
      "27256:c.bin:pulses=0",
      "27256:c.bin:pulses=31",
      "27256:c.bin:pulses=x",
      "27256:c.bin:stuck=",
      "27256:c.bin:stuck=1++2",
      "27256:c.bin:stuck=32768",
      "2764:c.bin:weak=0x2000",
      "27256:c.bin:unplug=-1",
      "27256:c.bin:nochip=1",
      "27256:c.bin:fast",
      "27256:c.bin:pulses=2,pulses=3",
      "27256:c.bin:pulses=2,",
      "27256:c.bin:dline=8:0",
      "27256:c.bin:dline=3",
      "27256:c.bin:dline=3:2",
      "27256:c.bin:dline=:1",
      "27256:c.bin:aline=15:1",
      "2764:c.bin:aline=13:0",
      "27256:c.bin:novpp=1",
      "27256:c.bin:flaky=0x8000",
      "27256:c.bin:dline=1:0,dline=2:0",
      // Control characters must not break the one-line message.
      "\n:\n@",
      "27256:c.bin:pu\nlses=2",
      // A chip's own option: a number from 1 after the last @, once for each chip.
      "27256:c.bin:stuck=1@0",
      "27256:c.bin:stuck=1@",
      "27256:c.bin:stuck=1@x",
      "27256:c.bin:stuck=1@-2",
      "27256:c.bin:stuck=1@2,stuck=3@2",
      "27256:c.bin:stuck=99999@2",
  };
  for (const char* text : bad) {
    SimDescriptor d;
    std::string error;
    EXPECT_FALSE(ParseSimDescriptor(text, d, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
    EXPECT_EQ(error.find('\n'), std::string::npos) << text;
  }
}

TEST(SimDescriptorTest, ASeriesNamesEachChipsFileAndOptions) {
  SimDescriptor d;
  std::string error;
  ASSERT_TRUE(
      ParseSimDescriptor("27256:/tmp/%N/chip-%N.bin:pulses=2,stuck=5,stuck=0x10@3,"
                         "pulses=4@3,nochip@4",
                         d, error))
      << error;
  // Both %N marks are replaced by the chip number, and the file field already holds the name for
  // chip 1.
  EXPECT_EQ(d.file, "/tmp/1/chip-1.bin");
  EXPECT_EQ(ChipFileOf(d, 12), "/tmp/12/chip-12.bin");
  // Chip 1 and every chip no option names: the options for every chip.
  for (uint32_t chip : {1U, 2U, 5U}) {
    SimOptions o = OptionsOfChip(d, chip);
    EXPECT_EQ(o.pulses, 2) << chip;
    EXPECT_EQ(o.stuck, (std::set<uint16_t>{5})) << chip;
    EXPECT_FALSE(o.nochip) << chip;
  }
  EXPECT_EQ(d.options, OptionsOfChip(d, 1));
  // For chip 3, pulses=4@3 replaces the common 2, while stuck=0x10@3 is added to the common 5. A
  // common option and a numbered one of the same name are no duplicates.
  SimOptions third = OptionsOfChip(d, 3);
  EXPECT_EQ(third.pulses, 4);
  EXPECT_EQ(third.stuck, (std::set<uint16_t>{5, 0x10}));
  EXPECT_TRUE(OptionsOfChip(d, 4).nochip);

  // A file without the mark is the same chip file at every prompt.
  ASSERT_TRUE(ParseSimDescriptor("2764:chip.bin", d, error));
  EXPECT_EQ(ChipFileOf(d, 3), "chip.bin");
}

}  // namespace
