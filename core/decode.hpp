// A solution, given as (variable index, value) pairs, laid out as a vector
// whose position k holds the value of variable k.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace libkavit {

// Positions without a pair hold `fallback`. Without `count` the vector ends
// at the largest index; with it, it has exactly `count` positions and pairs
// at or beyond `count` are dropped.
template <class Pairs>
std::vector<std::int32_t> SolutionValues(const Pairs& pairs, std::int32_t fallback,
                                         std::optional<std::size_t> count = std::nullopt) {
  std::vector<std::int32_t> values;
  if (count) {
    values.assign(*count, fallback);
    for (const auto& [index, value] : pairs)
      if (index < *count) values[index] = value;
    return values;
  }
  values.reserve(std::size(pairs));
  for (const auto& [index, value] : pairs) {
    std::size_t k = index;
    if (values.size() <= k) values.resize(k + 1, fallback);
    values[k] = value;
  }
  return values;
}

}  // namespace libkavit
