// A fixed two-way table between the values of an enumeration (0, 1, ...)
// and their texts, for the enumerations the Digital Annealer service reads
// and writes as text.
#pragma once

#include <array>
#include <cctype>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace libkavit::client::fujitsu {

// What a lookup of a value or text outside a table raises.
inline constexpr const char* kInvalidKey = "bimap<>: invalid key";

template <class E, std::size_t N>
struct TextTable {
  std::array<const char*, N> texts;

  // Throws std::out_of_range "bimap<>: invalid key" for a value outside.
  const char* Text(E value) const {
    const auto i = static_cast<std::size_t>(value);
    if (i >= N) throw std::out_of_range(kInvalidKey);
    return texts[i];
  }
  // Exact, whole-text match.
  E Value(std::string_view text) const {
    for (std::size_t i = 0; i < N; ++i)
      if (text == texts[i]) return static_cast<E>(i);
    throw std::out_of_range(kInvalidKey);
  }
  // ASCII letters of either case match.
  E ValueIgnoringCase(std::string_view text) const {
    for (std::size_t i = 0; i < N; ++i) {
      const std::string_view t = texts[i];
      if (t.size() != text.size()) continue;
      bool same = true;
      for (std::size_t k = 0; k < t.size() && same; ++k)
        same = std::toupper(static_cast<unsigned char>(t[k])) == std::toupper(static_cast<unsigned char>(text[k]));
      if (same) return static_cast<E>(i);
    }
    throw std::out_of_range(kInvalidKey);
  }
  // The text of any value, "" for one outside the table.
  const char* TextOrEmpty(E value) const {
    const auto i = static_cast<std::size_t>(value);
    return i < N ? texts[i] : "";
  }
};

}  // namespace libkavit::client::fujitsu
