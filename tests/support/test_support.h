// Shared test helpers: a recording printer-port fake, temporary directories, and a bus
// set up on the virtual clock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "pc/machine/io_device.h"

struct PortAccess {
  char kind;  // 'd' data write, 'c' control write, 's' status read
  uint8_t value;
  bool operator==(const PortAccess&) const = default;
};
std::ostream& operator<<(std::ostream& os, const PortAccess& a);

// Records every access; status reads come from a script, then a fixed value.
class RecordingPort : public IoDevice {
 public:
  explicit RecordingPort(std::vector<PortAccess>* log) : log_(log) {}
  void Write(uint8_t reg, uint8_t value) override;
  uint8_t Read(uint8_t reg) override;
  std::deque<uint8_t> status_script;
  uint8_t status_after_script = 0x00;

 private:
  std::vector<PortAccess>* log_;
};

// Shorthands for expected sequences.
inline PortAccess D(uint8_t v) { return {'d', v}; }
inline PortAccess C(uint8_t v) { return {'c', v}; }
inline PortAccess S(uint8_t v) { return {'s', v}; }
std::vector<PortAccess> Concat(std::initializer_list<std::vector<PortAccess>> parts);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Chip or image contents for a fixture: never 0x00 or 0xFF, different in every page.
std::vector<uint8_t> FixtureBytes(uint32_t size);

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// The thread of process `pid` that named itself `name` (its /proc comm); 0 where none has.
int ThreadNamed(int pid, const std::string& name);

// "N bytes, sum 0xSSSS, CRC-32 0xCCCCCCCC" for `bytes`, as python3's zlib computes it,
// so the tools' checksums are held against an implementation that is not theirs.
std::string PythonChecksums(const std::vector<uint8_t>& bytes);
// The same line from the tests' own bitwise CRC-32, held against python3's in the unit
// tests: the end-to-end tests need it often, and python3's start cost each of them 90 ms.
std::string Checksums(const std::vector<uint8_t>& bytes);
// The chip sum line's text after "tool: ", "chip sum 0xSSSS, CRC-32 0xCCCCCCCC (all N bytes)",
// for the whole chip `chip`; with `image` shorter than it, its own sums beside them.
std::string ChipSumText(const std::vector<uint8_t>& chip, const std::vector<uint8_t>& image = {});

// Virtual clock at 0, timer reset, nothing attached, no trace.
void ResetStandInPc();

// The chip types as a user names them, with their sizes. Kept apart from the tool's own
// table and the simulator's, so the tests check both against an independent one.
struct TestChip {
  const char* type;
  uint32_t size;
};
inline constexpr TestChip kTestChips[] = {{"27256", 32768}, {"27128", 16384}, {"2764", 8192}};
inline void PrintTo(const TestChip& chip, std::ostream* os) { *os << chip.type; }
// INSTANTIATE_TEST_SUITE_P's name generator for rows of kTestChips: "Chip27256".
struct ChipRowName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return std::string("Chip") + info.param.type;
  }
};
// The size of `type`; 0 for a type not in the table.
uint32_t TestChipSize(std::string_view type);

// The banner up to the port's text, the product and version as the build names them:
// "lptburn 1.1 chipput ".
std::string BannerOf(std::string_view tool);
// --version's answer: "chipput (lptburn 1.1)\n".
std::string VersionLine(std::string_view tool);
