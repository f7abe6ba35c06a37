// Source file numbers for the location in the run-time error report. A file keeps its
// number once given, so reports stay comparable between versions; append new ones.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr std::array<std::string_view, 12> kNumberedSourceFiles = {
    "pc/process.cc",          // 0
    "pc/dos/console.cc",      // 1
    "pc/dos/files.cc",        // 2
    "core/frame.cc",          // 3
    "core/detect.cc",         // 4
    "pc/machine/timer.cc",    // 5
    "write/write_image.cc",   // 6
    "write/pulse_engine.cc",  // 7
    "read/read_chip.cc",      // 8
    "blank/blank_check.cc",   // 9
    "pc/machine/io_bus.cc",   // 10
    "core/port_protocol.cc",  // 11
};

// The number of the file whose path ends in one of the names above; 0xFFFF otherwise.
constexpr uint16_t SourceFileNumber(std::string_view path) {
  for (size_t i = 0; i < kNumberedSourceFiles.size(); ++i) {
    std::string_view name = kNumberedSourceFiles[i];
    if (path.size() >= name.size() && path.substr(path.size() - name.size()) == name &&
        (path.size() == name.size() || path[path.size() - name.size() - 1] == '/')) {
      return static_cast<uint16_t>(i);
    }
  }
  return 0xFFFF;
}
