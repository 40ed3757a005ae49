// Texts that must be valid UTF-8 although parts of them come from outside
// (a command's output, a service's answer quoted in an error message). Every
// byte that does not belong to a well-formed UTF-8 sequence is written as
// the four characters \xNN (two lower-case hex digits), which is how Python
// shows undecodable bytes with errors="backslashreplace"; everything else is
// kept as it is.
//
// Well-formed means the shortest form of a scalar value: no overlong forms
// (C0, C1, E0 80..9F, F0 80..8F), no surrogates (ED A0..BF), nothing above
// U+10FFFF (F4 90.., F5..FF), no lone or truncated continuation bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace libkavit {

namespace utf8_detail {

// Length of the well-formed sequence at the start of s, or 0 when the first
// byte starts none.
inline std::size_t SequenceLength(std::string_view s) noexcept {
  const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto continuation = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return i < s.size() && byte(i) >= low && byte(i) <= high;
  };
  const unsigned char b = byte(0);
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return continuation(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    const unsigned char low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    const unsigned char low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace utf8_detail

inline bool IsValidUtf8(std::string_view s) noexcept {
  while (!s.empty()) {
    const std::size_t n = utf8_detail::SequenceLength(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

// s with every byte outside a well-formed sequence written as \xNN: the
// two hex digits after `prefix`. JSON text takes the prefix of two
// backslashes and an x (an escaped backslash), so that its strings read back
// with \xNN.
inline std::string EscapeInvalidUtf8(std::string_view s, std::string_view prefix = "\\x") {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const std::size_t n = utf8_detail::SequenceLength(s);
    if (n == 0) {
      const auto b = static_cast<unsigned char>(s[0]);
      out += prefix;
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
      s.remove_prefix(1);
    } else {
      out.append(s.data(), n);
      s.remove_prefix(n);
    }
  }
  return out;
}

}  // namespace libkavit
