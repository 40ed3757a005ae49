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
inline std::string ListTooSmallText(std::uint64_t max_index, std::size_t have) {
  return std::string(kListTooSmallWords) + ": variable " + std::to_string(max_index) + " needs a list of at least " +
         std::to_string(max_index + 1) + " elements, this one has " + std::to_string(have);
}

[[noreturn]] inline void ThrowListTooSmall(std::uint64_t max_index, std::size_t have) {
  throw std::out_of_range(ListTooSmallText(max_index, have));
}

// The same for a list read against a model's constraints in turn: the first
// one the list does not cover is named as above (its largest index,
// `max_index`), and beside it the length that covers them all, one more
// than the largest index of any, so that one refusal tells the whole length.
[[noreturn]] inline void ThrowModelListTooSmall(std::uint64_t max_index, std::uint64_t largest_index, std::size_t have) {
  throw std::out_of_range(ListTooSmallText(max_index, have) + "; the model's constraints need a list of at least " +
                          std::to_string(largest_index + 1) + " elements (one more than their largest variable index, " +
                          std::to_string(largest_index) + ")");
}

}  // namespace libkavit
