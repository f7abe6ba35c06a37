// Where a check was made, for the run-time error report: the caller's file and line when
// used as a default argument. (std::source_location would do this, but clang 14 cannot
// build it with the libstdc++ we use.)
#pragma once

#include <cstdint>

struct SourcePlace {
  const char* file;
  uint32_t line;

  static constexpr SourcePlace Current(const char* file = __builtin_FILE(),
                                       uint32_t line = __builtin_LINE()) {
    return {file, line};
  }
};
