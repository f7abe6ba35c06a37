// Where a check was made, for the run-time error report: the caller's file and line when
// used as a default argument. (SourcePlace needs a newer clang than ours.)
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
