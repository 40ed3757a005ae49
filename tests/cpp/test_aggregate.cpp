/*
 * Checks the folds, pair sums and index ranges of core/aggregate.hpp against results worked out
 * independently. For the logical folds, small 0/1-valued polynomials are folded by two routes,
 * decoded under all assignments of three variables and compared with plain integer arithmetic on
 * the decoded operands. The other tests compare printed polynomials or single coefficients,
 * covering repeated indices, empty input and the limits of 32-bit ranges.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/aggregate.hpp"
#include "core/poly_eval.hpp"
#include "core/poly_text.hpp"

using namespace libkavit;

namespace {

template <class P>
P Var(std::uint32_t i) {
  P p;
  p.AddTerm(VariableTerm(i), typename P::Coefficient(1));
  return p;
}

// A few binary integer polynomials with 0/1 values on 0/1 inputs, so that the
// logical folds can be checked against the truth tables.
std::vector<BinaryIntPoly> Values() {
  using P = BinaryIntPoly;
  // The operands overlap in their variables, so folding them also has to combine repeated ones.
  // With q_0 = 1, q_1 = 0, q_2 = 1 they evaluate to 0, 1, 0, 1.
  P a = Var<P>(0) * Var<P>(1);
  P b = Var<P>(2);
  P c = ~Var<P>(0);
  P d = Var<P>(1) | Var<P>(2);
  return {a, b, c, d};
}

// Bit i of the mask becomes the value of variable i: mask 5 with n = 3 gives 1, 0, 1.
Assignment Bits(unsigned mask, unsigned n) {
  Assignment a;
  for (unsigned i = 0; i < n; ++i) a[i] = (mask >> i) & 1u;
  return a;
}

// Computes the expected value on plain integers, independently of the polynomial code. Product
// shares the final branch with intersection, because multiplying and AND agree as long as the bits
// are 0 or 1. For the bits 0, 1, 0, 1 the sum is 2, the union 1 and the other rules give 0.
template <Aggregate A>
int Truth(const std::vector<int>& bits) {
  // Starts from the neutral element: a 0 here would pin product and intersection to 0.
  int acc = A == Aggregate::kProduct || A == Aggregate::kIntersection ? 1 : 0;
  for (int b : bits) {
    if constexpr (A == Aggregate::kSum) acc += b;
    else if constexpr (A == Aggregate::kUnion) acc = acc | b;
    else if constexpr (A == Aggregate::kSymmetricDifference) acc = acc ^ b;
    else acc = acc & b;
  }
  return acc;
}

template <Aggregate A>
void ExpectFoldsMatchTruthTable() {
  // The values are decoded again after both folds to build the expected bits, so neither fold may
  // alter them. The callback returns copies, with k + 1 skipping the held-back value.
  auto values = Values();
  // The first value is held back and enters last.
  auto folded = FoldHeldBack<A>(values[0], values.size() - 1,
                                [&](std::size_t k) { return values[k + 1]; });
  auto all = FoldAll<A>(values.begin(), values.end());
  // Eight masks cover every 0/1 assignment of variables 0 to 2.
  for (unsigned mask = 0; mask < 8; ++mask) {
    Assignment a = Bits(mask, 3);
    std::vector<int> bits;
    for (const auto& v : values) bits.push_back(Decode(v, a, 0));
    EXPECT_EQ(Decode(folded, a, 0), Truth<A>(bits)) << "mask " << mask;
    EXPECT_EQ(Decode(all, a, 0), Truth<A>(bits)) << "mask " << mask;
  }
  // Equal text asks for more than equal values: both entry orders must end in the same terms and
  // coefficients.
  EXPECT_EQ(ToString(folded), ToString(all));
}

}  // namespace

TEST(AggregateFold, EveryRuleAgreesWithItsTruthTable) {
  ExpectFoldsMatchTruthTable<Aggregate::kSum>();
  ExpectFoldsMatchTruthTable<Aggregate::kProduct>();
  ExpectFoldsMatchTruthTable<Aggregate::kIntersection>();
  ExpectFoldsMatchTruthTable<Aggregate::kUnion>();
  ExpectFoldsMatchTruthTable<Aggregate::kSymmetricDifference>();
}

TEST(AggregateFold, ResultsCarryTheDefaultSymbol) {
  BinaryPoly x = Var<BinaryPoly>(0), y = Var<BinaryPoly>(1);
  x.symbol = 'x';
  y.symbol = 'y';
  // Operands carry 'x' and 'y', so a result that inherited either symbol would show up as
  // something other than 'q'.
  auto next = [&](std::size_t) { return y; };
  EXPECT_EQ((FoldHeldBack<Aggregate::kSum>(x, 1, next).symbol), 'q');
  EXPECT_EQ((FoldHeldBack<Aggregate::kProduct>(x, 1, next).symbol), 'q');
  EXPECT_EQ((FoldHeldBack<Aggregate::kUnion>(x, 1, next).symbol), 'q');
  EXPECT_EQ((FoldHeldBack<Aggregate::kSymmetricDifference>(x, 1, next).symbol), 'q');
  std::vector<BinaryPoly> list{x, y};
  EXPECT_EQ(FoldAll<Aggregate::kSum>(list.begin(), list.end()).symbol, 'q');
}

TEST(AggregateFold, SumTakesOverValuesWithoutChangingTheFirst) {
  BinaryPoly first = Var<BinaryPoly>(0);
  // The count of 2 leaves out the first value; the callback supplies q_1 and q_2 as temporaries.
  auto sum = FoldHeldBack<Aggregate::kSum>(first, 2, [](std::size_t k) {
    return Var<BinaryPoly>(static_cast<std::uint32_t>(k + 1));
  });
  EXPECT_EQ(ToString(sum), "q_0 + q_1 + q_2");
  EXPECT_EQ(ToString(first), "q_0");
}

TEST(AggregateFold, EmptySequencesGiveTheIdentity) {
  std::vector<IsingPoly> none;
  EXPECT_TRUE(FoldAll<Aggregate::kSum>(none.begin(), none.end()).empty());
  EXPECT_EQ(ToString(FoldAll<Aggregate::kProduct>(none.begin(), none.end())), "1");
  std::vector<BinaryPoly> nob;
  EXPECT_TRUE(FoldAll<Aggregate::kUnion>(nob.begin(), nob.end()).empty());
  EXPECT_TRUE(FoldAll<Aggregate::kSymmetricDifference>(nob.begin(), nob.end()).empty());
  EXPECT_EQ(ToString(FoldAll<Aggregate::kIntersection>(nob.begin(), nob.end())), "1");
}

// Folding the variables directly gives what folding the variable polynomials
// gives.
TEST(AggregateFold, VariableShortcutMatchesFoldOfVariables) {
  // Index 3 occurs twice on purpose, since a shortcut that assumes distinct indices would fail
  // here. The sum holds 2 q_3, the binary product keeps a single q_3, and in the symmetric
  // difference the two cancel.
  std::vector<std::uint32_t> idx{3, 1, 3, 0};
  auto at = [&](std::size_t k) { return idx[k]; };
  std::vector<BinaryIntPoly> vars;
  for (auto i : idx) vars.push_back(Var<BinaryIntPoly>(i));
  EXPECT_EQ(ToString(FoldVariables<Aggregate::kSum, BinaryIntPoly>(idx.size(), at)),
            ToString(FoldAll<Aggregate::kSum>(vars.begin(), vars.end())));
  EXPECT_EQ(ToString(FoldVariables<Aggregate::kProduct, BinaryIntPoly>(idx.size(), at)), "q_0 q_1 q_3");
  EXPECT_EQ(ToString(FoldVariables<Aggregate::kUnion, BinaryIntPoly>(idx.size(), at)),
            ToString(FoldAll<Aggregate::kUnion>(vars.begin(), vars.end())));
  EXPECT_EQ(ToString(FoldVariables<Aggregate::kSymmetricDifference, BinaryIntPoly>(idx.size(), at)),
            ToString(FoldAll<Aggregate::kSymmetricDifference>(vars.begin(), vars.end())));
  // Spins: s s = 1.
  EXPECT_EQ(ToString(FoldVariables<Aggregate::kProduct, IsingPoly>(idx.size(), at)), "s_0 s_1");
}

TEST(AggregateFold, SetShortcutsOverDistinctIndices) {
  auto at = [](std::size_t k) { return static_cast<std::uint32_t>(k); };
  // 1 - prod(1 - x): every non-empty subset, sign (-1)^(|S|+1).
  auto u = FoldVariables<Aggregate::kUnion, BinaryPoly>(3, at);
  // Three variables have 2^3 - 1 = 7 non-empty subsets. The full set gets (-1)^4 = 1, a pair
  // (-1)^3 = -1.
  EXPECT_EQ(u.size(), 7u);
  EXPECT_EQ(u.CoefficientOf(MakeTermFrom<Binary>(std::vector<int>{0, 1, 2})), 1.0);
  EXPECT_EQ(u.CoefficientOf(MakeTermFrom<Binary>(std::vector<int>{0, 2})), -1.0);
  // Subsets with coefficient (-2)^(|S|-1).
  auto x = FoldVariables<Aggregate::kSymmetricDifference, BinaryPoly>(3, at);
  EXPECT_EQ(x.size(), 7u);
  // The full set gets (-2)^2 = 4, a pair (-2)^1 = -2.
  EXPECT_EQ(x.CoefficientOf(MakeTermFrom<Binary>(std::vector<int>{0, 1, 2})), 4.0);
  EXPECT_EQ(x.CoefficientOf(MakeTermFrom<Binary>(std::vector<int>{1, 2})), -2.0);
  EXPECT_TRUE((FoldVariables<Aggregate::kUnion, BinaryPoly>(0, at)).empty());
  EXPECT_EQ(ToString(FoldVariables<Aggregate::kProduct, BinaryPoly>(0, at)), "1");
}

TEST(AggregatePairSum, VariablesAndValues) {
  std::vector<std::uint32_t> idx{0, 1, 2};
  auto at = [&](std::size_t k) { return idx[k]; };
  EXPECT_EQ(ToString(PairSumVariables<BinaryPoly>(3, at)), "q_0 q_1 + q_0 q_2 + q_1 q_2");
  // Three positions form three pairs, each q_1 q_1 = q_1, hence 3 q_1. Two equal spins form one
  // pair, whose product is 1.
  std::vector<std::uint32_t> same{1, 1, 1};
  auto at_same = [&](std::size_t k) { return same[k]; };
  EXPECT_EQ(ToString(PairSumVariables<BinaryPoly>(3, at_same)), "3 q_1");
  EXPECT_EQ(ToString(PairSumVariables<IsingPoly>(2, at_same)), "1");

  std::vector<std::size_t> calls;
  auto by_value = PairSumOfValues<BinaryPoly>(3, [&](std::size_t k) {
    calls.push_back(k);
    return Var<BinaryPoly>(idx[k]);
  });
  EXPECT_EQ(ToString(by_value), "q_0 q_1 + q_0 q_2 + q_1 q_2");
  // Pins the order of calls: both values are requested afresh for each pair (0,1), (0,2), (1,2),
  // so caching values would fail here even with the same sum.
  EXPECT_EQ(calls, (std::vector<std::size_t>{0, 1, 0, 2, 1, 2}));

  auto by_pair = PairSumOfPairValues<BinaryPoly>(3, [&](std::size_t a, std::size_t b) {
    return Var<BinaryPoly>(idx[a]) * Var<BinaryPoly>(idx[b]);
  });
  EXPECT_EQ(ToString(by_pair), ToString(by_value));
}

TEST(AggregateRange, FollowsPythonRange) {
  struct Case {
    int start, stop, step;
    std::vector<std::int64_t> indices;
  };
  // The stop is excluded, and a step pointing away from it gives an empty range. The last two
  // cases sit at the 32-bit limits: from -2147483648, steps of 2147483647 reach -1 and 2147483646,
  // and the following index would no longer fit in an int.
  const Case cases[] = {
      {0, 3, 1, {0, 1, 2}},
      {5, 0, -1, {5, 4, 3, 2, 1}},
      {-2, 2, 1, {-2, -1, 0, 1}},
      {0, 10, 4, {0, 4, 8}},
      {3, 3, 1, {}},
      {3, 0, 1, {}},
      {0, 3, -1, {}},
      {2147483646, 2147483647, 1, {2147483646}},
      {-2147483648, 2147483647, 2147483647, {-2147483648, -1, 2147483646}},
  };
  for (const auto& c : cases) {
    IndexRange r(c.start, c.stop, c.step);
    std::vector<std::int64_t> got;
    for (std::size_t k = 0; k < r.size(); ++k) got.push_back(r[k]);
    EXPECT_EQ(got, c.indices) << c.start << " " << c.stop << " " << c.step;
  }
  EXPECT_THROW(IndexRange(0, 3, 0), std::invalid_argument);
  // Counting down from 2147483647 to -2147483647 takes 2^32 - 1 indices, more than a signed 32-bit
  // size could hold.
  EXPECT_EQ(IndexRange(2147483647, -2147483648, -1).size(), 4294967295u);
}

TEST(AggregateRange, NegativeVariableIndexIsRefused) {
  // The largest unsigned 32-bit index is accepted. A -1 cast to that type would turn into this
  // same number, so the sign has to be checked before narrowing.
  EXPECT_EQ(RangeVariableIndex(4294967295LL), 4294967295u);
  EXPECT_THROW(RangeVariableIndex(-1), std::invalid_argument);
}
