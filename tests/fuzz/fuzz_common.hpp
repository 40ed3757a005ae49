// What every fuzz target shares: the input as text, and the rule that a
// reader may fail only with the errors it documents. Anything else (another
// exception type, a crash, a sanitizer report) ends the run as a finding.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "client/json_read.hpp"
#include "client/result.hpp"

namespace corvane_fuzz {

inline std::string_view Text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// What the wire's error texts show of a URL or Location whose authority
// begins at `start`: the user part (all before the authority's last "@";
// the authority ends at the first "/", "?" or "#") as "***", or "***:***"
// when it holds a ":"; every NUL as "\0"; the rest as written.
inline std::string ShownUrl(std::string_view text, std::size_t start) {
  const std::size_t end = std::min(text.size(), text.find_first_of("/?#", start));
  const std::size_t at = text.substr(start, end - start).rfind('@');
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (at != std::string_view::npos && i == start) {
      shown += text.substr(start, at).find(':') == std::string_view::npos ? "***" : "***:***";
      i += at;
    }
    if (text[i] == '\0') {
      shown += "\\0";
    } else {
      shown += text[i];
    }
  }
  return shown;
}

// Whether `what` is "Invalid URL: " and `shown`, with or without a reason
// in brackets after it.
inline bool InvalidUrlText(std::string_view what, const std::string& shown) {
  const std::string head = "Invalid URL: " + shown;
  return what.substr(0, head.size()) == head && (what.size() == head.size() || what.substr(head.size(), 2) == " (");
}

// Stops the run with a message; libFuzzer saves the input that led here.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void Check(bool condition, const char* what) {
  if (!condition) Fail(what);
}

// Parses an answer as every client does; false (a parse error of the
// client) when the text is not JSON or is nested too deep.
inline bool ReadAnswer(rapidjson::Document& document, std::string_view text) {
  return !libkavit::client::utility::json::Read(document, text).has_value();
}

// The values of every solution: each 0/1 (or -1/+1 when `spins`), and no
// more of them than `num_vars`.
template <class Solutions>
void CheckSolutions(const Solutions& solutions, std::size_t num_vars, bool spins = false) {
  for (const auto& solution : solutions) {
    Check(solution.values.size() <= num_vars, "more values than variables");
    for (const int v : solution.values) {
      Check(spins ? v == -1 || v == 1 || v == 0 : v == 0 || v == 1, "value outside the domain");
    }
  }
}

// Which of `num_vars` variables a request named, varied with `seed` (every
// variable, none, or a pattern), for readers that record the variables an
// answer leaves out.
inline std::vector<bool> SentVariables(std::size_t num_vars, std::size_t seed) {
  std::vector<bool> sent(num_vars);
  for (std::size_t i = 0; i < num_vars; ++i) sent[i] = seed % 3 == 0 || (seed % 3 == 1 && (i + seed) % 4 != 0);
  return sent;
}

// Runs `read`; the errors a reader documents (std::invalid_argument for
// refused values, the client error family) end it quietly, anything else
// escapes to libFuzzer as a finding.
template <class Read>
void Tolerating(Read read) {
  try {
    read();
  } catch (const std::invalid_argument&) {
  } catch (const libkavit::client::ClientError&) {
  }
}

}  // namespace corvane_fuzz
