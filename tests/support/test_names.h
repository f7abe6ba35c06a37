// Names for the rows of parameterised tests: a row with a `name` (NamedRow first in its
// struct) prints as that name in gtest's messages and names its test with RowName.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <concepts>
#include <ostream>
#include <string>
#include <string_view>

// A row's label as a test name: letters and digits kept, everything else an underscore.
inline std::string TestName(std::string_view label) {
  std::string name;
  for (char c : label) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// The first member of a named row; a row struct derives from it and is still written
// `{"name", ...}`.
struct NamedRow {
  const char* name;
};

// gtest finds it through the row's base: a failure shows the row's name, not its bytes.
template <typename Row>
requires std::derived_from<Row, NamedRow>
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// INSTANTIATE_TEST_SUITE_P's name generator for named rows.
struct RowName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return TestName(info.param.name);
  }
};
