// The SBM client's texts and answer reading, without a server: query values,
// Matrix Market text, and the result built from answer documents.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "client/toshiba/toshiba.hpp"

namespace {

using libkavit::Binary;
using libkavit::Poly;
using libkavit::QuboMatrix;
using libkavit::client::LenientElement;
using libkavit::client::ToshibaSbmClient;
using libkavit::client::ToshibaSbmClientError;
namespace toshiba = libkavit::client::toshiba;

// The newline is part of the constant, so a test appends the size line directly, and its length is
// also the offset at which the size line begins.
constexpr const char* kHeader = "%%MatrixMarket matrix coordinate real symmetric\n";

TEST(ToshibaQuery, NumberRule) {
  EXPECT_EQ(toshiba::ToQueryValue(0.5), "0.5");
  EXPECT_EQ(toshiba::ToQueryValue(2.0), "2");
  EXPECT_EQ(toshiba::ToQueryValue(10), "10");
  EXPECT_EQ(toshiba::ToQueryValue(100), "100");
  EXPECT_EQ(toshiba::ToQueryValue(-100), "-100");
  // The nearest float to 1234.5678 is 1234.5677490234375, so six decimals give 1234.567749. 1e-7f
  // rounds to 0.000000 and loses its zeros and point, while the negative one keeps its sign.
  // Trimming has to stop at the decimal point, or 100 would shrink to 1.
  EXPECT_EQ(toshiba::ToQueryValue(1234.5678f), "1234.567749");
  EXPECT_EQ(toshiba::ToQueryValue(1e-7f), "0");
  EXPECT_EQ(toshiba::ToQueryValue(-1e-7f), "-0");
  EXPECT_EQ(toshiba::ToQueryValue(1e20), "100000000000000000000");
}

TEST(ToshibaQuery, KeysInByteOrder) {
  ToshibaSbmClient c;
  // Set in another order than they are expected in: by byte value the capital C sorts before the
  // lower-case names.
  c.parameters.timeout.set(ToshibaSbmClient::Seconds(10));
  c.parameters.C.set(0.5f);
  c.parameters.prefer.set(toshiba::Prefer::kSpeed);
  std::string keys;
  for (const auto& [k, v] : c.parameters.ToQueryParams()) keys += k + "=" + v + ";";
  EXPECT_EQ(keys, "C=0.5;prefer=speed;timeout=10;");
}

TEST(ToshibaProblemText, MatrixOrderAndNumbers) {
  QuboMatrix<double> m(3);
  m(0, 0) = 1;
  m(0, 2) = -2;
  m(2, 2) = 4;
  // Indices become one-based with the larger one first, so m(0, 2) is written as "3 1". The size
  // line counts rows, columns and entries; only the three cells set are listed, and no newline
  // follows the last.
  EXPECT_EQ(toshiba::ToMatrixMarket(m), std::string(kHeader) + "3 3 3\n1 1 1.000000\n3 1 -2.000000\n3 3 4.000000");
  QuboMatrix<double> big(1);
  big(0, 0) = 1e20;
  EXPECT_EQ(toshiba::ToMatrixMarket(big), std::string(kHeader) + "1 1 1\n1 1 100000000000000000000.000000");
  big(0, 0) = 2.0000005;  // the exact binary value decides the rounding, as for printf
  char expect[64];
  std::snprintf(expect, sizeof expect, "%f", 2.0000005);
  EXPECT_EQ(toshiba::ToMatrixMarket(big), std::string(kHeader) + "1 1 1\n1 1 " + expect);
  big(0, 0) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(toshiba::ToMatrixMarket(big), std::invalid_argument);
}

// Every value as printf's "%f" writes it: magnitudes across the whole range,
// exact ties (k/128), signs and subnormals.
TEST(ToshibaProblemText, ValuesMatchPrintf) {
  // 1/128 is exactly 0.0078125, halfway between two six-decimal texts, so the result depends on
  // how ties are rounded.
  std::vector<double> values = {1.0 / 128, 3.0 / 128, 5.0 / 128, -1.0 / 128, 0.5e-6, 1.5e-6, -0.0, 5e-324,
                                -1e-7, 9007199254740991.0, 9007199254740993.0, 1e300, 123456.0000005,
                                std::numeric_limits<double>::min(), 0.0000015, 2.5, 1e9 + 0.0000005};
  std::mt19937_64 random(3);
  for (int k = 0; k < 20000; ++k) {
    // The exponent runs from -70 to 49, which covers values that round to zero as well as ones in
    // the quadrillions.
    const double mantissa = std::uniform_real_distribution<double>(-10, 10)(random);
    values.push_back(std::ldexp(mantissa, static_cast<int>(random() % 120) - 70));
  }
  // The cast to a signed type comes before the subtraction, which could otherwise wrap below zero.
  // Multiples of 1/1024 include further exact ties: 8/1024 is 1/128.
  for (int k = 0; k < 2000; ++k) values.push_back(static_cast<double>(static_cast<std::int64_t>(random() % 2000001) - 1000000) / 1024);
  // One linear term per value; the entry lines come in the table's order.
  Poly<Binary, double> p;
  // Emplaced straight into the table because AddTerm drops coefficients close to zero, and those
  // values have to reach the text too.
  for (std::uint32_t i = 0; i < values.size(); ++i) p.terms.emplace(libkavit::MakeTerm<Binary>(&i, &i + 1), values[i]);
  const std::string text = toshiba::ToMatrixMarket(p).first;
  // Finds the newline that ends the size line. From here pos stays on the newline before the next
  // entry; the last entry has none after it, so the min with text.size() both closes that line and
  // ends the loop.
  std::size_t pos = text.find('\n', std::string(kHeader).size());
  std::size_t seen = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find('\n', pos + 1), text.size());
    const std::string line = text.substr(pos + 1, end - pos - 1);
    // stoul stops at the first space and yields the one-based row, which tells which value this
    // line belongs to whatever the table's order.
    const std::size_t i = std::stoul(line) - 1;
    char expect[400];
    std::snprintf(expect, sizeof expect, "%zu %zu %f", i + 1, i + 1, values[i]);
    ASSERT_EQ(line, expect) << values[i];
    pos = end;
    ++seen;
  }
  // Without this count a dropped entry would go unnoticed, since the loop checks only the lines
  // that are there.
  EXPECT_EQ(seen, values.size());
}

TEST(ToshibaProblemText, PolynomialConstantAndSize) {
  Poly<Binary, int> p;
  const std::uint32_t idx[] = {0, 2};
  p.AddTerm(libkavit::MakeTerm<Binary>(idx, idx + 2), 2);
  p.AddTerm(libkavit::Term(), 7);
  const auto [text, constant] = toshiba::ToMatrixMarket(p);
  // The size is the highest index plus one, so indices 0 and 2 give 3 although variable 1 occurs
  // nowhere. The constant term is not an entry; it comes back beside the text as a double.
  EXPECT_EQ(text, std::string(kHeader) + "3 3 1\n3 1 2.000000");
  EXPECT_EQ(constant, 7.0);
  EXPECT_EQ(toshiba::ProblemSize(text), 3u);
}

// The offset is added to the energies read. A size of 0 means the problem's size is not known, and
// solution lengths are then not checked.
ToshibaSbmClient::Result Read(const char* json, double offset = 0.0, std::size_t size = 0) {
  rapidjson::Document d;
  d.Parse(json);
  return ToshibaSbmClient::Result(d, offset, size);
}

TEST(ToshibaAnswer, IntegersOnlyAndOffsets) {
  auto r = Read(R"({"result":[1,0,1],"value":-3})", 2.5);
  ASSERT_EQ(r.solutions.size(), 1u);
  // The value -3 plus the offset 2.5.
  EXPECT_EQ(r.solutions[0].energy, -0.5);
  EXPECT_EQ(r.solutions[0].frequency, 1u);
  // 1e0 equals one but is parsed as a double, and 4294967296 is 2^32, too large for 32 bits;
  // either drops the whole solution.
  EXPECT_TRUE(Read(R"({"result":[1,1e0],"value":1})").solutions.empty());
  EXPECT_TRUE(Read(R"({"result":[1,4294967296],"value":1})").solutions.empty());
  // The largest unsigned 64-bit integer is still read as a value, with no result list present. The
  // time of 1 is in seconds, hence 1000 ms.
  r = Read(R"({"value":18446744073709551615,"time":1})");
  EXPECT_EQ(r.value, 18446744073709551615.0);
  EXPECT_EQ(r.timing.AnnealingTimeMs(), 1000.0);
}

// A solution shorter than the problem sent leaves out its last variables:
// kept, and the first such list recorded (an element that is not an
// integer comes first). A list without values is no such solution.
TEST(ToshibaAnswer, RecordsSolutionsShorterThanTheProblem) {
  constexpr auto kMissing = LenientElement::Kind::kMissingValue;
  // For a missing value the text is the number of values the list does have; for a non-integer it
  // is the element as written. In the fourth case others[0] is empty and passed over, so others[1]
  // is recorded. In the last, result is both short and holds a null, and the null wins.
  const struct {
    const char* answer;
    std::size_t size;
    std::optional<LenientElement> lenient;
  } cases[] = {
      {R"({"result":[1,0],"value":1,"others":[{"result":[1,0],"value":2}]})", 2, std::nullopt},
      {R"({"result":[1],"value":1})", 2, LenientElement{"result", "1", kMissing}},
      {R"({"result":[1],"value":1})", 0, std::nullopt},
      {R"({"result":[1,0],"value":1,"others":[{"result":[],"value":2},{"result":[0],"value":3}]})", 2,
       LenientElement{"others[1].result", "1", kMissing}},
      {R"({"result":[1],"value":1,"others":[{"result":[0,"x"],"value":2}]})", 3,
       LenientElement{"result", "1", kMissing}},
      {R"({"result":[1,null],"value":1,"others":[{"result":[0],"value":2}]})", 3,
       LenientElement{"result[1]", "null", LenientElement::Kind::kNotInteger}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto r = Read(c.answer, 0.0, c.size);
    ASSERT_EQ(r.lenient.has_value(), c.lenient.has_value());
    // Neither side holds a record here, so there is nothing to dereference below.
    if (!c.lenient) continue;
    EXPECT_EQ(r.lenient->where, c.lenient->where);
    EXPECT_EQ(r.lenient->text, c.lenient->text);
    EXPECT_EQ(r.lenient->kind, c.lenient->kind);
  }
  // Kept as read: the client's own solve hands them over.
  EXPECT_EQ(Read(R"({"result":[1],"value":1})", 0.0, 2).solutions.at(0).values, std::vector<int>{1});
}

TEST(ToshibaAnswer, NotAnObject) {
  try {
    // Valid JSON, but its root is an array, so the Result constructor throws; FAIL is reached only
    // if it does not.
    Read("[1]");
    FAIL();
  } catch (const ToshibaSbmClientError& e) {
    EXPECT_EQ(e.code(), -1);
    EXPECT_STREQ(e.what(), "timing json data is not in the object form.");
  }
}

}  // namespace
