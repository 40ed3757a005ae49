#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/utf8_text.hpp"

using namespace libkavit;

namespace {

// The UTF-8 form of a scalar value, written from the definition.
std::string Encode(std::uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

bool IsScalar(std::uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// Every well-formed sequence: the encodings of all scalar values.
const std::unordered_set<std::string>& Encodings() {
  static const std::unordered_set<std::string> all = [] {
    std::unordered_set<std::string> s;
    for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp)
      if (IsScalar(cp)) s.insert(Encode(cp));
    return s;
  }();
  return all;
}

// Oracle: s is valid when it splits into encodings of scalar values (the
// split is unique, since no encoding is a prefix of another).
bool SplitsIntoEncodings(const std::string& s) {
  std::vector<bool> reach(s.size() + 1, false);
  reach[0] = true;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!reach[i]) continue;
    for (std::size_t n = 1; n <= 4 && i + n <= s.size(); ++n)
      if (Encodings().count(s.substr(i, n))) reach[i + n] = true;
  }
  return reach[s.size()];
}

}  // namespace

// Expected texts are what Python's bytes.decode("utf-8", "backslashreplace")
// gives for the same bytes.
TEST(Utf8Text, EscapesWhatPythonCannotDecode) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xff", "\\xff"},
      {"a\xff" "b", "a\\xffb"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xc3", "\\xc3"},  // truncated at the end
      {"\xc3(", "\\xc3("},
      {"\xc0\xaf", "\\xc0\\xaf"},          // overlong two-byte form
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},  // overlong three-byte form
      {"\xf0\x80\x80\xaf", "\\xf0\\x80\\x80\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
      {"\xed\x9f\xbf", "\xed\x9f\xbf"},     // the last value below them
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xe2\x82", "\\xe2\\x82"},
      {"\xe2\x82" "a", "\\xe2\\x82a"},
      {"\x80\xbf", "\\x80\\xbf"},  // lone continuation bytes
      {"\xf5", "\\xf5"},
      {"\xfe\xff", "\\xfe\\xff"},
      {std::string("\0x", 2), std::string("\0x", 2)},
      {"This solver result is invalid. [\xff\n]", "This solver result is invalid. [\\xff\n]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeInvalidUtf8(c.in), c.out) << c.out;
    EXPECT_EQ(IsValidUtf8(c.in), c.in == c.out) << c.out;
    EXPECT_TRUE(IsValidUtf8(EscapeInvalidUtf8(c.in))) << c.out;
  }
}

TEST(Utf8Text, AgreesWithTheDefinition) {
  for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (!IsScalar(cp)) continue;
    const std::string s = Encode(cp);
    ASSERT_TRUE(IsValidUtf8(s)) << cp;
    // No proper prefix of a multi-byte form is valid on its own.
    if (s.size() > 1) {
      ASSERT_FALSE(IsValidUtf8(s.substr(0, s.size() - 1))) << cp;
    }
  }
  // Every string of up to two bytes.
  for (int a = 0; a < 256; ++a) {
    const std::string one(1, static_cast<char>(a));
    ASSERT_EQ(IsValidUtf8(one), SplitsIntoEncodings(one)) << a;
    for (int b = 0; b < 256; ++b) {
      const std::string two = one + static_cast<char>(b);
      ASSERT_EQ(IsValidUtf8(two), SplitsIntoEncodings(two)) << a << ' ' << b;
    }
  }
  // Random longer strings over the bytes where the rules change.
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(edges) - 1), length(3, 9);
  for (int k = 0; k < 200000; ++k) {
    std::string s;
    for (std::size_t n = length(rng); n > 0; --n) s += static_cast<char>(edges[pick(rng)]);
    ASSERT_EQ(IsValidUtf8(s), SplitsIntoEncodings(s));
    const std::string escaped = EscapeInvalidUtf8(s);
    ASSERT_TRUE(IsValidUtf8(escaped));
    ASSERT_EQ(escaped == s, IsValidUtf8(s));
  }
}
