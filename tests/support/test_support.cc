// Shared test helpers.
#include "tests/support/test_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <ostream>

#include "lptburn/version.h"
#include "pc/end/ending.h"
#include "pc/end/stall.h"
#include "pc/end/standing.h"
#include "pc/machine/clock.h"
#include "pc/machine/io_bus.h"
#include "pc/machine/timer.h"

// Gives tests a printer-port fake, fixture bytes and files, checksum lines and a reset of the
// shared machine state. RecordingPort appends accesses in order to a log the test owns, and the
// test compares that log with a sequence joined by Concat; this operator prints a mismatch
// readably, as "d:0a". ChipSumText cuts its figures out of the line Checksums makes, and
// PythonChecksums produces the same line through a child process, so the wording has to agree in
// all three.
std::ostream& operator<<(std::ostream& os, const PortAccess& a) {
  return os << a.kind << ":" << std::hex << std::setw(2) << std::setfill('0') << int(a.value)
            << std::dec;
}

void RecordingPort::Write(uint8_t reg, uint8_t value) {
  log_->push_back({reg == kDataRegister ? 'd' : 'c', value});
}

// Takes one script entry a read, from the front; when the script is used up, further reads give
// status_after_script. The register is not looked at, so a read of any of them is logged as 's'.
uint8_t RecordingPort::Read(uint8_t) {
  uint8_t v = status_after_script;
  if (!status_script.empty()) {
    v = status_script.front();
    status_script.pop_front();
  }
  log_->push_back({'s', v});
  return v;
}

std::vector<PortAccess> Concat(std::initializer_list<std::vector<PortAccess>> parts) {
  std::vector<PortAccess> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TempDir::TempDir() {
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/lptburn-test-XXXXXX";
  path_ = mkdtemp(tmpl.data());
}

TempDir::~TempDir() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> FixtureBytes(uint32_t size) {
  std::vector<uint8_t> bytes(size);
  for (uint32_t a = 0; a < size; ++a) {
    // The remainder is at most 0xBF, so values run from 0x31 to 0xF0. A 4096-byte page advances a
    // * 3 by 12288, exactly 64 * 0xC0, so without a >> 12 all pages would be alike: address 0
    // gives 0x31, address 0x1000 gives 0x32.
    bytes[a] = static_cast<uint8_t>(0x31 + (a * 3 + (a >> 12)) % 0xC0);
  }
  return bytes;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string PythonChecksums(const std::vector<uint8_t>& bytes) {
  TempDir dir;
  WriteFileBytes(dir.File("bytes"), bytes);
  std::string command =
      "python3 -c \"import sys, zlib; d = open(sys.argv[1], 'rb').read(); "
      "print('%d byte%s, sum 0x%04X, CRC-32 0x%08X' % (len(d), '' if len(d) == 1 else 's', "
      "sum(d) & 0xFFFF, zlib.crc32(d)))\" "
      "'" +
      dir.File("bytes") + "'";
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return "(python3 did not start)";
  std::string line;
  // An int holds EOF apart from the byte 0xFF.
  for (int c; (c = std::fgetc(p)) != EOF;) line += static_cast<char>(c);
  pclose(p);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

namespace {

// "0xSSSS, CRC-32 0xCCCCCCCC" of `bytes`.
std::string SumAndCrc(const std::vector<uint8_t>& bytes) {
  std::string line = Checksums(bytes);
  // Skips the four characters of "sum " so the caller can put its own words before the figures.
  return line.substr(line.find("sum ") + 4);
}

}  // namespace

std::string ChipSumText(const std::vector<uint8_t>& chip, const std::vector<uint8_t>& image) {
  std::string text =
      "chip sum " + SumAndCrc(chip) + " (all " + std::to_string(chip.size()) + " bytes)";
  if (!image.empty() && image.size() < chip.size()) {
    char range[32];
    // The range ends at the last byte, not the size: an image of 8192 bytes gives 0x0000-0x1FFF.
    std::snprintf(range, sizeof range, "0x0000-0x%04zX", image.size() - 1);
    text += std::string("; image ") + range + " alone: sum " + SumAndCrc(image);
  }
  return text;
}

std::string Checksums(const std::vector<uint8_t>& bytes) {
  uint32_t sum = 0;
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    sum += b;
    crc ^= b;
    // The reflected CRC-32, low bit first: the register starts as all ones and is inverted when
    // printed, as zlib does it.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xEDB88320u : 0u);
  }
  char line[64];
  std::snprintf(line, sizeof line, "%zu byte%s, sum 0x%04X, CRC-32 0x%08X", bytes.size(),
                bytes.size() == 1 ? "" : "s", sum & 0xFFFFu, ~crc);
  return line;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void ResetStandInPc() {
  bus::DetachAll();
  pcclock::Start(ClockMode::kVirtual);
  timer::Reset();
  standing::Clear();
  // A break an earlier case asked for leaves later ones their whole waits.
  ForgetBreakTimeForTesting();
  stall::ForgetForTesting();
}

uint32_t TestChipSize(std::string_view type) {
  for (const TestChip& chip : kTestChips) {
    if (type == chip.type) return chip.size;
  }
  return 0;
}

std::string BannerOf(std::string_view tool) {
  return std::string(lptburn::kProductAndVersion) + " " + std::string(tool) + " ";
}

std::string VersionLine(std::string_view tool) {
  return std::string(tool) + " (" + lptburn::kProductAndVersion + ")\n";
}

int ThreadNamed(int pid, const std::string& name) {
  // With the error code, a process that does not exist gives an empty listing and so 0, not an
  // exception.
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::vector<uint8_t> comm = ReadFileBytes(task.path().string() + "/comm");
    // The kernel ends comm with a newline and keeps at most 15 characters of a name, so a longer
    // `name` never matches. A thread gone since the listing reads as empty and is passed over.
    if (std::string(comm.begin(), comm.end()) == name + "\n") {
      return std::stoi(task.path().filename().string());
    }
  }
  return 0;
}
