// The text of an index past the end of one of our sequences: Python's own
// words for its lists, with the index and the length that refused it, as in
// "list index 3 out of range (length 2)".
#pragma once

#include <cstddef>
#include <string>

namespace corvane::bind {

// `what` names the index: "list index", "list assignment index", ...
inline std::string IndexOutOfRange(const char* what, long long index, std::size_t length) {
  return std::string(what) + " " + std::to_string(index) + " out of range (length " + std::to_string(length) + ")";
}

// The text of result[index] past the end of a result; an empty result that
// can tell why it is empty says so.
template <class R>
std::string SolutionIndexOutOfRange(const R& r, std::size_t index) {
  std::string text = IndexOutOfRange("result index", static_cast<long long>(index), r.solutions.size());
  if constexpr (requires { r.EmptyReason(); }) {
    if (r.solutions.empty()) text += ": " + r.EmptyReason();
  }
  return text;
}

}  // namespace corvane::bind
