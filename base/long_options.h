// Long options as getopt_long reads them, for every lptburn program's parser: a name stands
// for the option it spells whole, or for the one option it is a prefix of; a refused one is
// told the same way everywhere.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace base {

// "name" of "--name" or "--name=value".
constexpr std::string_view LongOptionName(std::string_view word) {
  size_t eq = word.find('=');
  return word.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
}

// The row (anything with a `name`) that `name` stands for; nullptr for none. `matches`
// counts the rows a prefix fits.
template <typename Row>
const Row* FindLongOption(std::span<const Row> rows, std::string_view name,
                          int* matches = nullptr) {
  const Row* found = nullptr;
  int count = 0;
  for (const Row& row : rows) {
    std::string_view full = row.name;
    if (full == name) {
      if (matches != nullptr) *matches = 1;
      return &row;
    }
    if (!name.empty() && full.substr(0, name.size()) == name) {
      found = &row;
      ++count;
    }
  }
  if (matches != nullptr) *matches = count;
  return count == 1 ? found : nullptr;
}

// "--NAME: ambiguous; it could be --a or --b" for a prefix of several rows, empty otherwise.
template <typename Row>
std::string AmbiguityOf(std::span<const Row> rows, std::string_view name) {
  int matches = 0;
  FindLongOption(rows, name, &matches);
  if (matches < 2) return {};
  std::string could;
  for (const Row& row : rows) {
    if (std::string_view(row.name).substr(0, name.size()) == name) {
      could += (could.empty() ? "--" : " or --") + std::string(row.name);
    }
  }
  return "--" + std::string(name) + ": ambiguous; it could be " + could;
}

}  // namespace base
