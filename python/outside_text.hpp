// Texts from outside (a service's answer, a command's output) handed to
// Python. The binding library makes a Python str from a C++ string with a
// strict UTF-8 decode, so a result member holding bytes that are not UTF-8
// would raise UnicodeDecodeError on every read; these conversions write each
// undecodable byte as \xNN instead, as the module's error texts show them.
// Every text of a result that a service or a command wrote goes through
// here, but a JSON text the client writes valid already (Toshiba's
// response_json: escaped here, its bad bytes would stop being JSON).
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/utf8_text.hpp"

namespace corvane::bind {

namespace py = pybind11;

inline py::str OutsideText(std::string_view text) {
  if (libkavit::IsValidUtf8(text)) return py::str(text.data(), text.size());
  const std::string escaped = libkavit::EscapeInvalidUtf8(text);
  return py::str(escaped.data(), escaped.size());
}

inline py::str OutsideText(const std::string& text) { return OutsideText(std::string_view(text)); }

// None for a text the answer did not hold.
inline py::object OutsideText(const std::optional<std::string>& text) {
  if (!text) return py::none();
  return OutsideText(*text);
}

// A new dict of texts by text, every key and value converted as above.
template <class Map>
py::dict OutsideTexts(const Map& texts) {
  py::dict out;
  for (const auto& [key, value] : texts) out[OutsideText(key)] = OutsideText(value);
  return out;
}

}  // namespace corvane::bind
