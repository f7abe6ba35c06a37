// The simulated chip's contents, kept in a file the size of the chip. Every change is
// written through at once, so a run that dies halfway leaves a half-programmed chip,
// as a real one would. The file is locked while a tool uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A pause between making a new chip file and putting it in place, for tests that make two
// tools meet there; the setting is the wiring's to read.
void SetChipCreatePauseMs(int ms);

class ChipFile {
 public:
  enum class Failure { kNone, kBusy, kBadFile };

  // Opens (or, when missing, creates as an erased chip of 0xFF) the file at `path`.
  static std::unique_ptr<ChipFile> Open(const std::string& path, uint32_t size, Failure& failure,
                                        std::string& error);
  ~ChipFile();

  uint8_t Get(uint32_t address) const { return bytes_[address]; }
  void Set(uint32_t address, uint8_t value);
  uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }
  // Whether the path still names the file held open, at the chip's whole size: another
  // process may have renamed a file over it or cut it short. False with a line saying so.
  bool StillHeld(std::string& why) const;

 private:
  ChipFile(int fd, std::string path, std::vector<uint8_t> bytes)
      : fd_(fd), path_(std::move(path)), bytes_(std::move(bytes)) {}
  int fd_;
  std::string path_;
  std::vector<uint8_t> bytes_;
  bool write_failed_ = false;
};
