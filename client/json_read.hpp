// Reading JSON that came from outside. Answers are hostile until read: the
// parser runs iteratively (its own heap stack, never the thread's) and text
// nested deeper than kMaxDepth is refused before it is parsed, so no later
// walk of the document (the clients' readers, a writer that re-serialises a
// member) can recurse without bound either.
#pragma once

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace libkavit::client::utility::json {

// The deepest nesting of arrays and objects an answer may use; the services'
// answers use a handful of levels.
inline constexpr std::size_t kMaxDepth = 128;

// The deepest nesting of arrays and objects in `text`, counted outside
// strings, stopping early once it passes `limit`. Linear, and meaningful for
// valid JSON only (for other text the parser reports the fault).
std::size_t NestingDepth(std::string_view text, std::size_t limit);

// Parses `text` into `document`. Returns nothing on success, else the reason
// in the parser's words ("Invalid value."), "The document is nested deeper
// than 128 levels." or, when the document would take more than `max_bytes`
// of memory, "The document holds more values than <max_bytes> bytes
// (max_answer_size) allow."; `document` then holds no value of the text.
// An answer's reader passes the bound its body was read under, so reading
// it never takes more than a small multiple of that bound.
std::optional<std::string> Read(rapidjson::Document& document, std::string_view text,
                                std::size_t max_bytes = SIZE_MAX);

// A short text of a parsed value for error messages: its JSON text cut to
// `max_chars` bytes with "..." after a cut.
std::string Excerpt(const rapidjson::Value& value, std::size_t max_chars = 40);

}  // namespace libkavit::client::utility::json
