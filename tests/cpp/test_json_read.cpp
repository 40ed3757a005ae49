// The one reader of outside JSON: depth bound before parsing, iterative
// parsing, and short excerpts for error texts.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "client/json.hpp"
#include "client/json_read.hpp"

namespace json = libkavit::client::utility::json;

namespace {

std::string Nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

}  // namespace

TEST(JsonRead, NestingDepthCountsBracketsOutsideStrings) {
  struct Case {
    std::string text;
    std::size_t depth;
  };
  const Case cases[] = {
      {"", 0},
      {"1", 0},
      {"[]", 1},
      {R"({"a":[1,{"b":[]}]})", 4},
      {R"(["[[[[", "]"])", 1},          // brackets in strings do not count
      {R"(["\"[[[", 2])", 1},           // an escaped quote does not end the string
      {R"(["\\", [[2]]])", 3},          // an escaped backslash does not escape the quote
      {"]]]]", 0},                      // stray closers never go below zero
  };
  for (const Case& c : cases) EXPECT_EQ(json::NestingDepth(c.text, 1000), c.depth) << c.text;
  // Stops once past the limit.
  EXPECT_EQ(json::NestingDepth(Nested(1000), 10), 11u);
}

TEST(JsonRead, RefusesTextNestedPastTheBound) {
  rapidjson::Document d;
  EXPECT_FALSE(json::Read(d, Nested(json::kMaxDepth)));
  EXPECT_TRUE(d.IsArray());
  for (const std::string& text : {Nested(json::kMaxDepth + 1), Nested(200000), std::string(200000, '[')}) {
    const auto fault = json::Read(d, text);
    ASSERT_TRUE(fault);
    EXPECT_EQ(*fault, "The document is nested deeper than 128 levels.");
    EXPECT_TRUE(d.IsNull());
  }
  // Objects count like arrays.
  std::string objects;
  for (std::size_t i = 0; i <= json::kMaxDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(json::kMaxDepth + 1, '}');
  EXPECT_TRUE(json::Read(d, objects));
}

// Energies and coefficients in answers are read to the last bit: the
// shortest text of any finite double reads back as that double (the
// parser's fast default is off by a unit in the last place for some).
TEST(JsonRead, RealsReadBackBitForBit) {
  std::mt19937_64 random(7);
  int checked = 0;
  for (int i = 0; i < 20000; ++i) {
    const double value = std::bit_cast<double>(random());
    if (!std::isfinite(value)) continue;
    std::string text = "[";
    json::AppendReal(text, value);
    text += "]";
    rapidjson::Document document;
    ASSERT_FALSE(json::Read(document, text).has_value()) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(document[0].GetDouble()),
              std::bit_cast<std::uint64_t>(value == 0.0 ? 0.0 : value))
        << text;
    ++checked;
  }
  EXPECT_GT(checked, 19000);
}

// Numbers keep the parser's kinds (32-bit, then 64-bit integers, then
// reals); a zero significand with any exponent is zero, a real below a
// double's range reads as zero and one above it is an error.
TEST(JsonRead, NumbersOfEveryKind) {
  rapidjson::Document d;
  ASSERT_FALSE(json::Read(d, "[0e40,-0.0e-999,1e-400,-7,4294967295,4294967296,-2147483649,"
                             "18446744073709551616,0.1,-2.2250738585072011e-308]")
                   .has_value());
  EXPECT_TRUE(d[0].IsDouble() && d[0].GetDouble() == 0.0);
  EXPECT_TRUE(d[1].IsDouble() && d[1].GetDouble() == 0.0 && std::signbit(d[1].GetDouble()));
  EXPECT_TRUE(d[2].IsDouble() && d[2].GetDouble() == 0.0);
  EXPECT_TRUE(d[3].IsInt() && d[3].GetInt() == -7);
  EXPECT_TRUE(d[4].IsUint() && !d[4].IsInt() && d[4].GetUint() == 4294967295u);
  EXPECT_TRUE(d[5].IsInt64() && !d[5].IsUint() && d[5].GetInt64() == 4294967296);
  EXPECT_TRUE(d[6].IsInt64() && !d[6].IsInt() && d[6].GetInt64() == -2147483649);
  EXPECT_TRUE(d[7].IsDouble() && d[7].GetDouble() == 18446744073709551616.0);
  EXPECT_EQ(d[8].GetDouble(), 0.1);
  EXPECT_EQ(d[9].GetDouble(), -2.2250738585072011e-308);
  EXPECT_EQ(json::Read(d, "[1e400]"), "Number too big to be stored in double.");
  EXPECT_EQ(json::Read(d, "{\"a\": 0.5e99999}"), "Number too big to be stored in double.");
  EXPECT_TRUE(d.IsNull());
}

TEST(JsonRead, ParseErrorsInTheParsersWords) {
  rapidjson::Document d;
  EXPECT_EQ(json::Read(d, "").value_or(""), "The document is empty.");
  EXPECT_EQ(json::Read(d, "oops").value_or(""), "Invalid value.");
  EXPECT_EQ(json::Read(d, "[1] 2").value_or(""), "The document root must not be followed by other values.");
  ASSERT_FALSE(json::Read(d, R"({"a":[1,2.5,"x\u0000y"]})"));
  EXPECT_EQ(d["a"][2].GetStringLength(), 3u);
}

TEST(JsonRead, ExcerptCutsLongTextsOnACharacterBoundary) {
  rapidjson::Document d;
  ASSERT_FALSE(json::Read(d, R"(["a", 1.5, null, [1,2,3], "\u00e9\u00e9\u00e9"])"));
  EXPECT_EQ(json::Excerpt(d[0]), "\"a\"");
  EXPECT_EQ(json::Excerpt(d[1]), "1.5");
  EXPECT_EQ(json::Excerpt(d[2]), "null");
  EXPECT_EQ(json::Excerpt(d[3], 4), "[1,2...");
  // "\xc3\xa9" twice and a half: the half character is dropped.
  EXPECT_EQ(json::Excerpt(d[4], 6), "\"\xc3\xa9\xc3\xa9...");
}
