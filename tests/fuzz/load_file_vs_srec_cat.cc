// Differential fuzz of the load-file reader against srec_cat: random Intel HEX and
// S-record files, built record by record, are read by both.
//
// A clean file (records as a toolchain writes them: data anywhere, 02 segments whose data
// wraps past 0xFFFF, 04 bases, start records, S-records ending in a count, an end or both)
// must be accepted by srec_cat; the reader must then burn exactly srec_cat's reading of
// the chip's window, or refuse it as reaching beyond the chip where srec_cat holds data
// outside the window. A file with one fault the reader refuses (a base record's non-zero
// address field, a record mark that is not ':' or a capital S, text after a checksum, a bad
// checksum or count, an S-record file cut before its count and end) must be refused;
// srec_cat's word on those is only counted.
//
// load_file_vs_srec_cat COUNT [SERIES]: exits 1 at the first disagreement, leaving the file
// in fuzz-failures/. SERIES picks the random files; the same number gives the same files.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "image/load_file.h"
#include "tests/support/load_files.h"

extern char** environ;

namespace {

// The exit code that tells ctest the run was skipped.
constexpr int kNoSrecCat = 77;

enum class Fault { kNone, kAddressField, kMark, kTrailingText, kChecksum, kCount, kCut };
constexpr const char* kFaultNames[] = {"clean",    "address field", "record mark", "trailing text",
                                       "checksum", "count",         "cut short"};

struct Case {
  bool intel = true;
  std::string text;
  uint32_t chip = 32768;
  uint32_t base = 0;
  bool base_given = false;
  Fault fault = Fault::kNone;
};

class Generator {
 public:
  explicit Generator(uint32_t series) : rng_(series) {}

  Case Next() {
    Case c;
    c.intel = Chance(0.5);
    c.chip = Chance(0.5) ? 32768 : 8192;
    const uint32_t bases[] = {0, 0x8000, 0x10000, 0x18000, 0x1C000};
    c.base = bases[Below(5)];
    c.base_given = c.base != 0 || Chance(0.3);
    placed_.clear();
    lines_.clear();
    strays_ = Chance(0.3);
    if (c.intel) {
      Intel(c);
    } else {
      Motorola(c);
    }
    if (Chance(0.35)) Spoil(c);
    for (const std::string& l : lines_) c.text += l;
    return c;
  }

 private:
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
  uint32_t Between(uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng_);
  }

  // A data record's address: mostly inside the chip's window, at times anywhere below
  // `top`.
  uint32_t Address(const Case& c, uint32_t length, uint32_t top) {
    if ((!strays_ || Chance(0.85)) && c.base + c.chip <= top) {
      return c.base + Below(c.chip - length + 1);
    }
    return Below(top - length + 1);
  }

  // Bytes for the addresses `at` holds, agreeing with what an earlier record put there.
  std::vector<uint8_t> Bytes(const std::vector<uint32_t>& at) {
    std::vector<uint8_t> bytes;
    for (uint32_t a : at) {
      auto it = placed_.find(a);
      uint8_t b = it != placed_.end() ? it->second : static_cast<uint8_t>(Below(256));
      placed_[a] = b;
      bytes.push_back(b);
    }
    return bytes;
  }

  void Intel(const Case& c) {
    enum {
      kNoBase,
      kLinear,
      kSegment
    } mode = Chance(0.45)  ? kSegment
             : Chance(0.6) ? kLinear
                           : kNoBase;
    int32_t current = -1;
    uint32_t records = Between(1, 30);
    for (uint32_t r = 0; r < records; ++r) {
      uint32_t length = Between(1, 32);
      uint32_t offset = 0;
      uint32_t upper = 0;
      std::vector<uint32_t> at;
      if (mode == kSegment) {
        if (Chance(0.25) && length > 1) {
          // Across the segment's end: the bytes past 0xFFFF wrap to its start. Often the
          // bytes before the end lie in the chip's window, where running on would take the
          // rest into it too.
          offset = 0x10000 - Between(1, length - 1);
          uint32_t a = Address(c, 1, 0x30000);
          upper = a >= offset && Chance(0.7) ? (a - offset) >> 4 : Below(0x3000);
        } else {
          uint32_t a = Address(c, length, 0x30000);
          // An offset of at most 0xFFFF; past 0xFFFF - length the data wraps.
          upper = (a - std::min(a, Below(0xFFF1))) >> 4;
          offset = a - upper * 16;
        }
        for (uint32_t i = 0; i < length; ++i) at.push_back(upper * 16 + ((offset + i) & 0xFFFF));
      } else {
        uint32_t a = Address(c, length, mode == kLinear ? 0x30000 : 0x10000);
        upper = a >> 16;
        offset = a & 0xFFFF;
        // Past 0xFFFF without a segment, addresses run on.
        for (uint32_t i = 0; i < length; ++i) at.push_back(a + i);
      }
      if (mode != kNoBase && static_cast<int32_t>(upper) != current) {
        current = static_cast<int32_t>(upper);
        lines_.push_back(
            IntelRecord(mode == kSegment ? 2 : 4, 0,
                        {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)}));
      }
      lines_.push_back(IntelRecord(0, static_cast<uint16_t>(offset), Bytes(at)));
    }
    if (Chance(0.2)) {
      lines_.push_back(IntelRecord(mode == kLinear ? 5 : 3, 0, {0x12, 0x34, 0x56, 0x78}));
    }
    lines_.push_back(IntelRecord(1, 0, {}));
  }

  void Motorola(Case& c) {
    const uint32_t width = Between(2, 4);  // address bytes: S1, S2, S3
    const uint32_t top = width == 2 ? 0x10000 : 0x30000;
    if (width == 2 && c.base + c.chip > top) c.base = 0;
    c.base_given = c.base != 0 || Chance(0.3);
    if (Chance(0.7)) lines_.push_back(SRecord('0', {0x00, 0x00, 'h', 'd', 'r'}));
    uint32_t records = Between(1, 30);
    for (uint32_t r = 0; r < records; ++r) {
      uint32_t length = Between(1, 32);
      uint32_t a = Address(c, length, top);
      std::vector<uint32_t> at;
      for (uint32_t i = 0; i < length; ++i) at.push_back(a + i);
      std::vector<uint8_t> fields;
      for (uint32_t k = width; k-- > 0;) fields.push_back(static_cast<uint8_t>(a >> (8 * k)));
      std::vector<uint8_t> bytes = Bytes(at);
      fields.insert(fields.end(), bytes.begin(), bytes.end());
      lines_.push_back(SRecord(static_cast<char>('0' + width - 1), fields));
    }
    data_records_ = records;
    uint32_t ending = Below(3);  // a count, an end, or both
    if (ending != 1) {
      lines_.push_back(
          SRecord('5', {static_cast<uint8_t>(records >> 8), static_cast<uint8_t>(records)}));
    }
    if (ending != 0) {
      lines_.push_back(
          SRecord(static_cast<char>('0' + 11 - width), std::vector<uint8_t>(width, 0)));
    }
  }

  // One fault the reader must refuse, in a line of its kind.
  void Spoil(Case& c) {
    size_t line = Below(static_cast<uint32_t>(lines_.size()));
    std::string& l = lines_[line];
    switch (Below(5)) {
      case 0:
        if (c.intel) {
          c.fault = Fault::kAddressField;
          lines_.insert(lines_.begin() + static_cast<long>(line),
                        IntelRecord(Chance(0.5) ? 2 : 4, static_cast<uint16_t>(Between(1, 0xFFFF)),
                                    {0x00, 0x00}));
        } else {
          c.fault = Fault::kCount;
          auto at = lines_.back()[1] >= '7' ? lines_.end() - 1 : lines_.end();
          uint32_t wrong = data_records_ + 1;
          lines_.insert(
              at, SRecord('5', {static_cast<uint8_t>(wrong >> 8), static_cast<uint8_t>(wrong)}));
        }
        return;
      case 1:
        c.fault = Fault::kMark;
        l[0] = c.intel ? ";%!"[Below(3)] : 's';
        return;
      case 2:
        c.fault = Fault::kTrailingText;
        l.insert(l.size() - 2, Chance(0.5) ? " ; checked" : "Z");
        return;
      case 3:
        c.fault = Fault::kChecksum;
        l[l.size() - 3] = l[l.size() - 3] == '0' ? '1' : '0';
        return;
      default:
        c.fault = Fault::kCut;
        if (c.intel) {
          lines_.pop_back();
        } else {
          while (lines_.back()[1] >= '5') lines_.pop_back();
          size_t first = lines_[0][1] == '0' ? 2 : 1;
          if (lines_.size() > first)
            lines_.resize(
                Between(static_cast<uint32_t>(first), static_cast<uint32_t>(lines_.size())));
        }
        return;
    }
  }

  std::mt19937 rng_;
  std::map<uint32_t, uint8_t> placed_;
  std::vector<std::string> lines_;
  uint32_t data_records_ = 0;
  bool strays_ = false;  // records outside the chip's window too
};

std::string Hex(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "0x%X", v);
  return text;
}

// srec_cat with `args`, its output and messages to /dev/null; true when it exits 0.
bool SrecCat(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string name = "srec_cat";
  argv.push_back(name.data());
  std::vector<std::string> words = args;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int err = posix_spawnp(&pid, "srec_cat", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    fprintf(stderr, "load_file_vs_srec_cat: srec_cat cannot be run; install srecord\n");
    exit(kNoSrecCat);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct Tally {
  uint32_t burned = 0;
  uint32_t beyond = 0;
  uint32_t refused[7] = {};
  uint32_t srec_cat_took[7] = {};
};

// The disagreement for `c`, empty when the reader and srec_cat agree.
std::string Compare(const Case& c, const std::string& dir, Tally& tally) {
  std::string file = dir + (c.intel ? "/f.hex" : "/f.s19");
  WriteAll(file, c.text);
  std::vector<uint8_t> image(32768, 0x00);
  LoadTarget target{c.chip, c.base_given, c.base, ImageFormat::kAuto, "f", "27256"};
  std::span<const uint8_t> text(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
  LoadResult ours = DecodeLoadFile(text, image, target);
  const std::string format = c.intel ? "-intel" : "-motorola";
  const std::string low = Hex(c.base);
  const std::string high = Hex(c.base + c.chip);
  const std::string window = dir + "/window.bin";
  const std::string rest = dir + "/rest.bin";
  std::vector<std::string> args = {file, format, "-crop", low, high};
  if (c.base != 0) args.insert(args.end(), {"-offset", "-" + low});
  args.insert(args.end(), {"-fill", "0xFF", "0", Hex(c.chip), "-o", window, "-binary"});
  bool took = SrecCat(args);
  auto index = static_cast<size_t>(c.fault);
  if (c.fault != Fault::kNone) {
    if (ours.kind == LoadResult::Kind::kImage) return "a faulty file was burned";
    ++tally.refused[index];
    if (took) ++tally.srec_cat_took[index];
    return {};
  }
  if (!took) return "srec_cat refused a clean file";
  bool outside = SrecCat({file, format, "-exclude", low, high, "-o", rest, "-binary"}) &&
                 !ReadAll(rest).empty();
  if (ours.kind == LoadResult::Kind::kBadLine) return "a clean file was refused: " + ours.message;
  if (ours.kind == LoadResult::Kind::kBeyondChip) {
    if (!outside) return "refused as beyond the chip, yet srec_cat holds nothing outside it";
    ++tally.beyond;
    return {};
  }
  if (outside) return "burned, yet srec_cat holds data outside the chip's window";
  std::vector<uint8_t> theirs = ReadAll(window);
  image.resize(c.chip);
  if (theirs != image) return "burned otherwise than srec_cat reads it";
  ++tally.burned;
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: load_file_vs_srec_cat COUNT [SERIES]\n");
    return 64;
  }
  uint32_t count = static_cast<uint32_t>(strtoul(argv[1], nullptr, 10));
  uint32_t series = argc > 2 ? static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)) : 1;
  char dir[] = "/tmp/load-file-vs-srec-cat-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    perror("load_file_vs_srec_cat: mkdtemp");
    return 71;
  }
  Generator gen(series);
  Tally tally;
  int code = 0;
  for (uint32_t i = 0; i < count && code == 0; ++i) {
    Case c = gen.Next();
    std::string why = Compare(c, dir, tally);
    if (why.empty()) continue;
    mkdir("fuzz-failures", 0755);
    std::string kept = "fuzz-failures/srec_cat-" + std::to_string(series) + "-" +
                       std::to_string(i) + (c.intel ? ".hex" : ".s19");
    WriteAll(kept, c.text);
    fprintf(stderr, "%s (%s, chip %u bytes, %s%s): %s\n", kept.c_str(),
            kFaultNames[static_cast<size_t>(c.fault)], c.chip,
            c.base_given ? "--base=" : "no --base", c.base_given ? Hex(c.base).c_str() : "",
            why.c_str());
    code = 1;
  }
  for (const char* f : {"/f.hex", "/f.s19", "/window.bin", "/rest.bin"}) {
    unlink((std::string(dir) + f).c_str());
  }
  rmdir(dir);
  printf(
      "%u clean files burned as srec_cat reads them, %u refused as reaching past the chip "
      "where srec_cat holds data outside it\n",
      tally.burned, tally.beyond);
  for (size_t k = 1; k < 7; ++k) {
    printf("%u with a fault (%s) refused; srec_cat took %u of them\n", tally.refused[k],
           kFaultNames[k], tally.srec_cat_took[k]);
  }
  return code;
}
