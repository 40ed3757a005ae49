// The errors of an evaluation that needs a value the caller did not give:
// the standard library's words first (callers match them), then which
// variable lacks its value or how long the list must be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace libkavit {

inline constexpr const char* kKeyNotFoundWords = "unordered_map::at: key not found";
inline constexpr const char* kListTooSmallWords = "list size is too small";

[[noreturn]] inline void ThrowKeyNotFound(std::uint64_t variable) {
  throw std::out_of_range(std::string(kKeyNotFoundWords) + ": variable " + std::to_string(variable) +
                          " has no value");
}

// A list of `have` elements where the largest variable index, `max_index`,
// needs max_index + 1.
[[noreturn]] inline void ThrowListTooSmall(std::uint64_t max_index, std::size_t have) {
  throw std::out_of_range(std::string(kListTooSmallWords) + ": variable " + std::to_string(max_index) +
                          " needs a list of at least " + std::to_string(max_index + 1) + " elements, this one has " +
                          std::to_string(have));
}

}  // namespace libkavit
