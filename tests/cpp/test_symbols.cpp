/*
 * Covers how a type name selects a polynomial kind, how a kind is turned back into its type, and
 * how a generator numbers new variables. The generator tests follow its counter, which advances by
 * one for each variable made and stays put when a request yields none or is refused.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/poly_kind.hpp"
#include "core/poly_text.hpp"
#include "core/symbols.hpp"

using namespace libkavit;

TEST(PolyKind, NamesResolveByLongestPrefixFirst) {
  struct Case {
    const char* name;
    std::optional<PolyKind> kind;
  };
  // "BinaryIntPoly" also begins with "Binary", so trying the shorter prefix first would give the
  // wrong kind. Matching is case-sensitive, and trailing text is ignored.
  const Case cases[] = {
      {"BinaryPoly", PolyKind::kBinary},
      {"BinaryIntPoly", PolyKind::kBinaryInt},
      {"BinaryInt", PolyKind::kBinaryInt},
      {"Binary", PolyKind::kBinary},
      {"Binary_weights", PolyKind::kBinary},
      {"IsingPolyArray", PolyKind::kIsing},
      {"IsingIntSymbolGenerator", PolyKind::kIsingInt},
      {"Isin", std::nullopt},
      {"binaryPoly", std::nullopt},
      {"", std::nullopt},
      {"Poly", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(KindFromName(c.name), c.kind) << c.name;
}

TEST(PolyKind, VisitReachesTheKindsType) {
  EXPECT_EQ(VisitKind(PolyKind::kBinaryInt, [](auto t) { return kKindOf<typename decltype(t)::type>; }),
            PolyKind::kBinaryInt);
  EXPECT_EQ(VisitKind(PolyKind::kIsingInt, [](auto t) { return kKindOf<typename decltype(t)::type>; }),
            PolyKind::kIsingInt);
  EXPECT_TRUE(IsBinaryKind(PolyKind::kBinaryInt));
  EXPECT_FALSE(IsBinaryKind(PolyKind::kIsing));
}

TEST(SymbolGenerator, HandsOutConsecutiveVariables) {
  SymbolGenerator2<Binary, double> g(5);
  // The shape's product, 2 * 3 = 6, takes the indices 5 to 10 and leaves the counter at 11.
  auto vars = g.MakeSymbols({2, 3});
  ASSERT_EQ(vars.size(), 6u);
  for (std::size_t k = 0; k < vars.size(); ++k)
    EXPECT_EQ(ToString(vars[k]), "q_" + std::to_string(5 + k));
  EXPECT_EQ(g.counter(), 11u);
  EXPECT_EQ(ToString(g.NextSymbol()), "q_11");

  EXPECT_TRUE(g.MakeSymbols({0, 5}).empty());
  EXPECT_EQ(g.counter(), 12u);
  // An empty shape has the empty product 1, so it makes one variable, unlike a shape with a zero
  // extent.
  EXPECT_EQ(g.MakeSymbols({}).size(), 1u);
  EXPECT_EQ(g.counter(), 13u);
}

TEST(SymbolGenerator, CounterWrapsAndIntegerKindsHoldOne) {
  // Starts at the largest 32-bit index, so the next step wraps to 0.
  SymbolGenerator2<Ising, int> g(4294967295u);
  auto last = g.NextSymbol();
  EXPECT_EQ(ToString(last), "s_4294967295");
  EXPECT_EQ(last.symbol, 's');
  EXPECT_EQ(g.counter(), 0u);
  auto v = g.NextSymbol();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v.terms.begin()->second, 1);
}

TEST(SymbolGenerator, SpinVariablesTakeTheCurrentDefaultSymbol) {
  // The default symbol is a global, so it is put back for the tests that run later.
  char saved = g_ising_default_symbol;
  g_ising_default_symbol = 'z';
  SymbolGenerator2<Ising, double> g;
  EXPECT_EQ(g.NextSymbol().symbol, 'z');
  g_ising_default_symbol = saved;
}

TEST(SymbolGenerator, OverflowingShapeIsRefusedBeforeAnyVariable) {
  SymbolGenerator2<Binary, int> g(7);
  // Three times this value exceeds the range of size_t.
  std::size_t big = std::numeric_limits<std::size_t>::max() / 2;
  EXPECT_THROW(g.MakeSymbols({big, 3}), std::overflow_error);
  EXPECT_EQ(g.counter(), 7u);
  EXPECT_EQ(ElementCount({big, 0, 3}), 0u);
  EXPECT_EQ(ElementCount({}), 1u);
}
