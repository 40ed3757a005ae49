/*
 * Checks that Quadratize turns binary and spin polynomials of higher degree into ones of degree at
 * most 2 with the same minimum over the added variables. A Quadratizer carries the state between
 * calls: the next free index, the map of substituted pairs and the renumbering map. Tests
 * therefore start it just past the input's variables and compare both the resulting text and the
 * counter. Random inputs go through a brute-force oracle, while single terms are compared with
 * written-out constructions. The integer tests look at the 32-bit limits, where a result must be
 * exact or end in std::overflow_error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/exact_terms.hpp"
#include "core/poly_ops.hpp"
#include "core/poly_text.hpp"
#include "core/quadratize.hpp"
#include "tests/cpp/brute_force.hpp"

using namespace libkavit;
using brute::Make;
using brute::Vars;

namespace {

using M = QuadratizationMethod;

// The counter must start at or above the number of input variables. Otherwise a new auxiliary
// variable would get the index of an input variable and change the polynomial's meaning.
Quadratizer Fresh(M method, std::uint32_t count) {
  Quadratizer q(method);
  q.variable_count = count;
  return q;
}

// Changes the substitution multiplier for one test.
struct MultiplierGuard {
  // The multiplier outlives a single test, so the destructor puts the old value back even when the
  // scope is left by an exception or a failed ASSERT.
  double saved = substituion_multiplier;
  explicit MultiplierGuard(double m) { substituion_multiplier = m; }
  ~MultiplierGuard() { substituion_multiplier = saved; }
};

// Every method value, including ones outside the enumeration.
const std::vector<M> kAllMethods = {M::ISHIKAWA_KZFD, M::SUBSTITUTION,      M::SUBSTITUTION_KZFD,
                                    M::ISHIKAWA,      M::SUBSTITUTION_FIFO, static_cast<M>(7),
                                    static_cast<M>(-1)};

// The oracle: for every assignment of the input's variables (0..n-1), the
// minimum of the result over every other variable equals the input's value.
template <class V, class C>
void ExpectKeepsMinimum(const Poly<V, C>& input, const Poly<V, C>& reduced, std::uint32_t n) {
  // A failed ASSERT returns from this helper only; the calling test goes on with its next case.
  ASSERT_LE(reduced.Degree(), 2);
  Vars original;
  for (std::uint32_t i = 0; i < n; ++i) original.push_back(i);
  // The auxiliary variables are read from the reduced polynomial and not from the counter.
  // Variables made by an earlier call are thus minimised over when they are reused, and cost
  // nothing when they do not appear.
  const Vars aux = brute::OtherVariables(reduced, original);
  // Brute force doubles with each auxiliary variable: 14 of them already mean 16384 combinations
  // for every assignment of the input.
  ASSERT_LE(aux.size(), 14u) << "case too large for brute force";
  const brute::Dense exact(input);
  brute::ForEachMinimum(reduced, original, aux, n, [&](const std::vector<int>& values, double minimum) {
    ASSERT_NEAR(minimum, exact.At(values), 1e-9) << "input " << ToString(input) << "\nreduced " << ToString(reduced);
  });
}

}  // namespace

// ---- the state ------------------------------------------------------------

TEST(Quadratizer, HandsOutIndicesInOrderAndCopiesIndependently) {
  Quadratizer q;
  EXPECT_EQ(q.method, M::ISHIKAWA_KZFD);
  EXPECT_EQ(q.NewVariable(), 0u);
  EXPECT_EQ(q.NewVariable(), 1u);
  // Both objects have handed out 0 and 1 at this point. Each then gives 2, which shows that the
  // copy does not advance the original's counter.
  Quadratizer copy = q;
  EXPECT_EQ(copy.NewVariable(), 2u);
  EXPECT_EQ(q.NewVariable(), 2u);
  EXPECT_EQ(q.variable_count, 3u);
}

TEST(Quadratizer, CounterRefusesToWrapAround) {
  Quadratizer q;
  // The counter holds the next index, so 4294967294 is the last one that can be handed out. The
  // following call throws and leaves the counter at its maximum, so later calls cannot start again
  // from 0.
  q.variable_count = std::numeric_limits<std::uint32_t>::max() - 1;
  EXPECT_EQ(q.NewVariable(), 4294967294u);
  EXPECT_THROW(q.NewVariable(), std::overflow_error);
  EXPECT_EQ(q.variable_count, 4294967295u);

  // A reduction that would need an index past the limit fails instead of
  // reusing index 0.
  Quadratizer full;
  // A cubic term needs one auxiliary variable, which is enough to hit the limit in both the binary
  // and the spin reduction.
  full.variable_count = std::numeric_limits<std::uint32_t>::max();
  EXPECT_THROW(Quadratize(Make<Binary, double>({{{0, 1, 2}, 1.0}}), full), std::overflow_error);
  EXPECT_THROW(Quadratize(Make<Ising, int>({{{0, 1, 2}, 1}}), full), std::overflow_error);
}

TEST(Quadratizer, PairKeysAreOrdered) {
  Quadratizer q;
  // The key is the pair in the order given. Code that looks pairs up must build them in the same
  // order as the code that stored them, or it will miss a known pair.
  q.substitution_map.emplace(Quadratizer::PairKey{1, 2}, 7);
  EXPECT_FALSE(q.substitution_map.contains(Quadratizer::PairKey{2, 1}));
  q.substitution_map.emplace(Quadratizer::PairKey{2, 1}, 8);
  EXPECT_EQ(q.substitution_map.size(), 2u);
}

TEST(Quadratizer, RenumbersNewVariablesInAscendingOrder) {
  Quadratizer q;
  // New variables are numbered by their old index and not by where they occur in the terms: 3, 7
  // and 10 become 0, 1 and 2.
  auto first = q.RenumberVariables(Make<Binary, double>({{{10, 3}, 2.0}, {{7}, 1.0}}));
  EXPECT_EQ(ToString(first), "2 q_0 q_2 + q_1");
  // 10 is already known and stays 2, while 5 is new and gets the next free index 3, although 5 is
  // smaller than 10.
  auto second = q.RenumberVariables(Make<Binary, double>({{{5, 10}, 1.0}}));
  EXPECT_EQ(ToString(second), "q_2 q_3");
  EXPECT_EQ(q.variable_count, 4u);
  // Spin terms are re-sorted after renumbering.
  Quadratizer s;
  // With 9 already mapped to 0, variable 4 becomes 1. The term (4, 9) turns into (1, 0) and has to
  // be sorted to be a valid key.
  s.index_map.emplace(9, 0);
  s.variable_count = 1;
  EXPECT_EQ(ToString(s.RenumberVariables(Make<Ising, int>({{{4, 9}, 3}}))), "3 s_0 s_1");
}

// ---- binary reductions: the invariant, every method, both coefficient types

template <class P>
class BinaryQuadratize : public ::testing::Test {};
using BinaryFlavours = ::testing::Types<Poly<Binary, double>, Poly<Binary, int>>;
TYPED_TEST_SUITE(BinaryQuadratize, BinaryFlavours);

TYPED_TEST(BinaryQuadratize, KeepsTheMinimumUnderEveryMethod) {
  using C = typename TypeParam::Coefficient;
  // The fixed seed makes every run draw the same polynomials, so a failure can be repeated.
  std::mt19937 rng(20240611);
  for (M method : kAllMethods) {
    for (int round = 0; round < 30; ++round) {
      const auto p = brute::Random<Binary, C>(rng, 5, 5, 5, 4);
      Quadratizer q = Fresh(method, 5);
      SCOPED_TRACE(static_cast<int>(method));
      ExpectKeepsMinimum(p, Quadratize(p, q), 5);
      // The same input given up gives the same result.
      Quadratizer r1 = Fresh(method, 5), r2 = Fresh(method, 5);
      // TypeParam(p) is a temporary, which selects the overload for inputs that may be consumed.
      // Each call needs its own fresh quadratizer, because a shared one would number the second
      // call's auxiliary variables differently.
      EXPECT_EQ(ToString(Quadratize(TypeParam(p), r1)), ToString(Quadratize(p, r2)));
    }
  }
}

TYPED_TEST(BinaryQuadratize, KeepsTheMinimumWhenPairsCarryOverBetweenCalls) {
  using C = typename TypeParam::Coefficient;
  std::mt19937 rng(7);
  // These methods store pairs in substitution_map, so a second call on the same quadratizer starts
  // with known pairs.
  for (M method : {M::SUBSTITUTION, M::SUBSTITUTION_KZFD, M::SUBSTITUTION_FIFO}) {
    for (int round = 0; round < 20; ++round) {
      Quadratizer q = Fresh(method, 5);
      const auto objective = brute::Random<Binary, C>(rng, 5, 4, 5, 3);
      ExpectKeepsMinimum(objective, Quadratize(objective, q), 5);
      // A second polynomial reuses the pairs of the first and must weigh
      // them again for its own terms, quadratic terms included.
      const auto penalty = brute::Random<Binary, C>(rng, 5, 5, 4, 5);
      ExpectKeepsMinimum(penalty, Quadratize(penalty, q), 5);
    }
  }
}

TYPED_TEST(BinaryQuadratize, QuadraticInputComesBackWithTheDefaultSymbol) {
  using C = typename TypeParam::Coefficient;
  auto p = Make<Binary, C>({{{0, 1}, C(2)}, {{1}, C(-3)}, {{}, C(5)}});
  // A symbol other than the default shows whether the result takes its symbol from the input; it
  // must not, even when the input is moved in and its terms could be taken over as they are.
  p.symbol = 'x';
  for (M method : kAllMethods) {
    Quadratizer q = Fresh(method, 2);
    const auto r = Quadratize(p, q);
    EXPECT_EQ(r.symbol, 'q');
    EXPECT_EQ(ToString(r), "2 q_0 q_1 - 3 q_1 + 5");
    const auto moved = Quadratize(TypeParam(p), q);
    EXPECT_EQ(moved.symbol, 'q');
    EXPECT_EQ(ToString(moved), "2 q_0 q_1 - 3 q_1 + 5");
    EXPECT_EQ(q.variable_count, 2u);
    // The same q serves several calls here. Quadratic input may neither use up an index nor record
    // a pair, or the later expectations in this loop would change.
    EXPECT_TRUE(q.substitution_map.empty());
    EXPECT_TRUE(Quadratize(TypeParam(), q).empty());
  }
}

// ---- binary reductions: exact constructions of single terms --------------

struct SingleTermCase {
  M method;
  Vars term;
  // Must be a whole number, because the test also casts it to int for the integer flavour and
  // expects the same text.
  double coefficient;
  // The first free index, and so the number the first auxiliary variable gets in the expected
  // text.
  std::uint32_t count;
  const char* expected;
  // The counter after the reduction; the difference from count is the number of auxiliary
  // variables the construction may use.
  std::uint32_t count_after;
};

class BinarySingleTerm : public ::testing::TestWithParam<SingleTermCase> {};

TEST_P(BinarySingleTerm, WritesTheConstruction) {
  const SingleTermCase& c = GetParam();
  Quadratizer q = Fresh(c.method, c.count);
  const auto r = Quadratize(Make<Binary, double>({{c.term, c.coefficient}}), q);
  EXPECT_EQ(ToString(r), c.expected);
  EXPECT_EQ(q.variable_count, c.count_after);
  // The integer flavour writes the same terms.
  Quadratizer qi = Fresh(c.method, c.count);
  EXPECT_EQ(ToString(Quadratize(Make<Binary, int>({{c.term, static_cast<int>(c.coefficient)}}), qi)), c.expected);
}

// In the first case q_3 is the auxiliary variable. With q_0 = q_1 = q_2 = 1 the sum is 3 - 3 q_3 +
// q_3, whose minimum is 1 at q_3 = 1; with two of them set it is 1 - q_3, whose minimum is 0. Both
// equal the cubic term. In the last case the term is linear already, so it comes back unchanged
// and the counter stays at 9.
INSTANTIATE_TEST_SUITE_P(
    Constructions, BinarySingleTerm,
    ::testing::Values(
        SingleTermCase{M::ISHIKAWA_KZFD, {0, 1, 2}, 1, 3,
                       "q_0 q_1 + q_0 q_2 - q_0 q_3 + q_1 q_2 - q_1 q_3 - q_2 q_3 + q_3", 4},
        SingleTermCase{M::ISHIKAWA_KZFD, {0, 1, 2, 3}, 2, 4,
                       "2 q_0 q_1 + 2 q_0 q_2 + 2 q_0 q_3 - 4 q_0 q_4 + 2 q_1 q_2 + 2 q_1 q_3 - 4 q_1 q_4 + 2 q_2 q_3 "
                       "- 4 q_2 q_4 - 4 q_3 q_4 + 6 q_4",
                       5},
        SingleTermCase{M::ISHIKAWA_KZFD, {0, 1, 2}, -2, 3, "- 2 q_0 q_3 - 2 q_1 q_3 - 2 q_2 q_3 + 4 q_3", 4},
        // Negative terms never take the positive-term construction, whose
        // minimum is not the term for a negative coefficient.
        SingleTermCase{M::ISHIKAWA, {0, 1, 2}, -2, 3, "- 2 q_0 q_3 - 2 q_1 q_3 - 2 q_2 q_3 + 4 q_3", 4},
        SingleTermCase{M::SUBSTITUTION_KZFD, {0, 1, 2}, -1, 3, "- q_0 q_3 - q_1 q_3 - q_2 q_3 + 2 q_3", 4},
        SingleTermCase{M::ISHIKAWA_KZFD, {0, 1, 2, 3, 4, 5, 6}, -1, 7,
                       "- q_0 q_7 - q_1 q_7 - q_2 q_7 - q_3 q_7 - q_4 q_7 - q_5 q_7 - q_6 q_7 + 6 q_7", 8},
        SingleTermCase{M::ISHIKAWA_KZFD, {4}, -3, 9, "- 3 q_4", 9}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(BinaryQuadratize, PositiveTermsOfHigherDegreeTakeTheGeneralForm) {
  // Degree 7: three auxiliary variables with linear coefficients 3c, 7c, 5c
  // and cross coefficients -2c, -2c, -c; degree 5 and 6 use two.
  Quadratizer q = Fresh(M::ISHIKAWA_KZFD, 7);
  const auto r = Quadratize(Make<Binary, double>({{{0, 1, 2, 3, 4, 5, 6}, 2.0}}), q);
  EXPECT_EQ(q.variable_count, 10u);
  // 7 variables give 21 pairs, 3 auxiliary variables give 21 cross terms with them, and there are
  // 3 linear terms: 45 in all.
  EXPECT_EQ(r.size(), 45u);
  const double linear[] = {6, 14, 10}, cross[] = {-4, -4, -2};
  for (std::uint32_t k = 0; k < 3; ++k) {
    // Building a one-term polynomial and taking its first key is how these tests obtain a Term to
    // look up.
    EXPECT_EQ(r.CoefficientOf(Make<Binary, double>({{{7 + k}, 1.0}}).terms.begin()->first), linear[k]);
    // Variable 3 represents the seven input variables, since the construction treats them alike.
    EXPECT_EQ(r.CoefficientOf(Make<Binary, double>({{{3, 7 + k}, 1.0}}).terms.begin()->first), cross[k]);
  }
  for (std::uint32_t d : {5u, 6u, 8u}) {
    Vars term;
    for (std::uint32_t i = 0; i < d; ++i) term.push_back(i);
    Quadratizer qd = Fresh(M::ISHIKAWA_KZFD, d);
    const auto rd = Quadratize(Make<Binary, int>({{term, 3}}), qd);
    EXPECT_EQ(qd.variable_count - d, (d - 1) / 2);
    // The d * (d - 1) / 2 pairs are followed by d cross terms and one linear term per auxiliary
    // variable. For d = 5 that is 10 + 2 * 6 = 22.
    EXPECT_EQ(rd.size(), d * (d - 1) / 2 + (d - 1) / 2 * (d + 1));
  }
}

TEST(BinaryQuadratize, ReducedPairTermsMergeWithTheInputsOwn) {
  // -x0 x1 cancels the pair term +x0 x1 of the positive reduction.
  Quadratizer q = Fresh(M::ISHIKAWA_KZFD, 3);
  const auto r = Quadratize(Make<Binary, int>({{{0, 1}, -1}, {{0, 1, 2}, 1}}), q);
  EXPECT_EQ(r.CoefficientOf(Make<Binary, int>({{{0, 1}, 1}}).terms.begin()->first), 0);
  // A coefficient of 0 could also come from a stored zero. The lookup shows that the cancelled
  // term was really removed.
  EXPECT_EQ(r.FindTerm(Make<Binary, int>({{{0, 1}, 1}}).terms.begin()->first), r.end());
  // Two terms sharing a pair add their pair terms.
  Quadratizer q2 = Fresh(M::ISHIKAWA_KZFD, 4);
  const auto r2 = Quadratize(Make<Binary, int>({{{0, 1, 2}, 1}, {{0, 1, 3}, 1}}), q2);
  EXPECT_EQ(r2.CoefficientOf(Make<Binary, int>({{{0, 1}, 1}}).terms.begin()->first), 2);
  // Sharing the pair (0, 1) merges its coefficient, but each cubic term still takes its own
  // auxiliary variable, so the counter goes from 4 to 6.
  EXPECT_EQ(q2.variable_count, 6u);
}

// ---- pair substitution ---------------------------------------------------

TEST(Substitution, PairsCarryOverBetweenCalls) {
  // SUBSTITUTION reuses the pair (1, 2) for a later polynomial.
  Quadratizer q = Fresh(M::SUBSTITUTION, 4);
  // q_4 replaces the product q_1 q_2, leaving q_3 q_4. The rest is the penalty 1.01 * (q_1 q_2 - 2
  // q_1 q_4 - 2 q_2 q_4 + 3 q_4), which is 0 when q_4 equals q_1 q_2 and at least 1.01 otherwise.
  EXPECT_EQ(ToString(Quadratize(Make<Binary, double>({{{1, 2, 3}, 1.0}}), q)),
            "1.01 q_1 q_2 - 2.02 q_1 q_4 - 2.02 q_2 q_4 + q_3 q_4 + 3.03 q_4");
  // The penalty for the reused pair has to be written again, because this result must hold its own
  // minimum without the first polynomial.
  EXPECT_EQ(ToString(Quadratize(Make<Binary, double>({{{0, 1, 2}, 1.0}}), q)),
            "q_0 q_4 + 1.01 q_1 q_2 - 2.02 q_1 q_4 - 2.02 q_2 q_4 + 3.03 q_4");
  EXPECT_EQ(q.variable_count, 5u);

  // The queue form only reuses the exact front pair, so it needs (0, 1).
  Quadratizer f = Fresh(M::SUBSTITUTION_FIFO, 4);
  // Only the state left in f matters here: the pair (1, 2) takes index 4. The next term starts
  // with (0, 1), which is unknown and so gets index 5.
  Quadratize(Make<Binary, double>({{{1, 2, 3}, 1.0}}), f);
  EXPECT_EQ(ToString(Quadratize(Make<Binary, double>({{{0, 1, 2}, 1.0}}), f)),
            "1.01 q_0 q_1 - 2.02 q_0 q_5 - 2.02 q_1 q_5 + q_2 q_5 + 3.03 q_5");
  EXPECT_EQ(f.variable_count, 6u);

  // The same polynomial twice: the second call creates nothing.
  Quadratizer t = Fresh(M::SUBSTITUTION, 3);
  const auto x012 = Make<Binary, double>({{{0, 1, 2}, 1.0}});
  const std::string once = ToString(Quadratize(x012, t));
  EXPECT_EQ(ToString(Quadratize(x012, t)), once);
  EXPECT_EQ(t.variable_count, 4u);
}

TEST(Substitution, KnownPairsChainAndTurnQuadraticTermsLinear) {
  Quadratizer q = Fresh(M::SUBSTITUTION, 8);
  // The three entries form a chain: (0, 1) becomes 5, (2, 3) becomes 6, and (5, 6) becomes 7. The
  // quartic term thus shrinks to the linear term q_7 without a new variable.
  q.substitution_map.emplace(Quadratizer::PairKey{0, 1}, 5);
  q.substitution_map.emplace(Quadratizer::PairKey{2, 3}, 6);
  q.substitution_map.emplace(Quadratizer::PairKey{5, 6}, 7);
  const auto r = Quadratize(Make<Binary, int>({{{0, 1, 2, 3}, 1}}), q);
  EXPECT_EQ(q.variable_count, 8u);
  EXPECT_EQ(r.CoefficientOf(Make<Binary, int>({{{7}, 1}}).terms.begin()->first), 1 + 3);  // the term and a penalty
  for (Vars pair : {Vars{0, 1}, Vars{2, 3}, Vars{5, 6}})
    EXPECT_EQ(r.CoefficientOf(Make<Binary, int>({{pair, 1}}).terms.begin()->first), 1);

  Quadratizer l = Fresh(M::SUBSTITUTION, 8);
  // A known pair is replaced even in a term that is already quadratic. 2 q_0 q_1 becomes 2 q_7,
  // and the penalty of weight 2.02 adds 6.06 q_7, which gives 8.06.
  l.substitution_map.emplace(Quadratizer::PairKey{0, 1}, 7);
  EXPECT_EQ(ToString(Quadratize(Make<Binary, double>({{{0, 1}, 2.0}}), l)),
            "2.02 q_0 q_1 - 4.04 q_0 q_7 - 4.04 q_1 q_7 + 8.06 q_7");
  // Under SUBSTITUTION_KZFD a negative quadratic term is left alone.
  Quadratizer k = Fresh(M::SUBSTITUTION_KZFD, 8);
  k.substitution_map.emplace(Quadratizer::PairKey{0, 1}, 7);
  EXPECT_EQ(ToString(Quadratize(Make<Binary, double>({{{0, 1}, -2.0}}), k)), "- 2 q_0 q_1");
}

TEST(Substitution, QueueKeysFollowQueueOrder) {
  // The queue starts as 0, 1, 2, 3, 10. The known pair (0, 1) puts 9 at the back, (2, 3) creates
  // 11, and the front is then 10, 9. That key differs from the stored (9, 10), so 12 is created
  // and 20 is not used. What remains is q_11 q_12.
  Quadratizer q = Fresh(M::SUBSTITUTION_FIFO, 11);
  q.substitution_map.emplace(Quadratizer::PairKey{0, 1}, 9);
  q.substitution_map.emplace(Quadratizer::PairKey{9, 10}, 20);
  const auto r = Quadratize(Make<Binary, int>({{{0, 1, 2, 3, 10}, 1}}), q);
  EXPECT_EQ(q.variable_count, 13u);
  EXPECT_EQ(q.substitution_map.at(Quadratizer::PairKey{2, 3}), 11u);
  EXPECT_EQ(q.substitution_map.at(Quadratizer::PairKey{10, 9}), 12u);
  EXPECT_EQ(r.CoefficientOf(Make<Binary, int>({{{11, 12}, 1}}).terms.begin()->first), 1);
}

TEST(Substitution, WeightsTakeTheLargerSideOfEachPair) {
  // (0, 1) is used by +3 and by -5: weight 5 * 1.01.
  Quadratizer q = Fresh(M::SUBSTITUTION, 4);
  const auto r = Quadratize(Make<Binary, double>({{{0, 1, 2}, 3.0}, {{0, 1, 3}, -5.0}}), q);
  const std::uint32_t a = q.substitution_map.at(Quadratizer::PairKey{0, 1});
  // The linear coefficient of the auxiliary variable is three times the pair's weight. The two
  // reduced terms add nothing to it, as they become q_2 q_a and q_3 q_a.
  EXPECT_NEAR(r.CoefficientOf(Make<Binary, double>({{{a}, 1.0}}).terms.begin()->first), 3 * 5.05, 1e-12);

  // Integers truncate: 70 * 1.01 -> 70, 100 * 1.01 -> 101.
  for (auto [positive, negative, weight] : {std::tuple{50, -70, 70}, std::tuple{100, 0, 101}}) {
    Quadratizer qi = Fresh(M::SUBSTITUTION, 4);
    auto p = Make<Binary, int>({{{0, 1, 2}, positive}, {{0, 1, 3}, negative}});
    const auto ri = Quadratize(p, qi);
    const std::uint32_t ai = qi.substitution_map.at(Quadratizer::PairKey{0, 1});
    EXPECT_EQ(ri.CoefficientOf(Make<Binary, int>({{{0, 1}, 1}}).terms.begin()->first), weight);
    // The cross terms must come from the weight after truncation. Scaling them separately would
    // give -141 for a base of 70 and break the penalty's 1 : -2 : 3 proportions.
    EXPECT_EQ(ri.CoefficientOf(Make<Binary, int>({{{0, ai}, 1}}).terms.begin()->first), -2 * weight);
  }
}

TEST(Substitution, MultiplierScalesTheWeights) {
  {
    // The guards live in separate blocks, so each multiplier is undone before the next one is set.
    // Here 1 * 0.5 is cut to 0, and a penalty of 0 would leave the auxiliary variable free of its
    // pair.
    MultiplierGuard half(0.5);
    // A truncated weight of 0 falls back to the sign of the base.
    Quadratizer q = Fresh(M::SUBSTITUTION, 3);
    const auto r = Quadratize(Make<Binary, int>({{{0, 1, 2}, 1}}), q);
    EXPECT_EQ(r.CoefficientOf(Make<Binary, int>({{{0, 1}, 1}}).terms.begin()->first), 1);
  }
  {
    MultiplierGuard zero(0.0);
    Quadratizer q = Fresh(M::SUBSTITUTION, 3);
    // For real coefficients a weight of 0 is kept as it is: no penalty is written and just the
    // substituted term remains. The fallback to the sign applies to the integer case above.
    EXPECT_EQ(ToString(Quadratize(Make<Binary, double>({{{0, 1, 2}, 1.0}}), q)), "q_2 q_3");
  }
  {
    MultiplierGuard two(2.0);
    Quadratizer q = Fresh(M::SUBSTITUTION, 3);
    const auto r = Quadratize(Make<Binary, double>({{{0, 1, 2}, 1.0}}), q);
    EXPECT_EQ(r.CoefficientOf(Make<Binary, double>({{{3}, 1.0}}).terms.begin()->first), 6.0);
  }
  {
    // A weight that does not fit the integer coefficients is refused.
    MultiplierGuard huge(1e9);
    Quadratizer q = Fresh(M::SUBSTITUTION, 3);
    // 100 * 1e9 is 1e11, far past the 32-bit range. Converting it to int would be undefined in
    // C++, so it has to be caught before the cast.
    EXPECT_THROW(Quadratize(Make<Binary, int>({{{0, 1, 2}, 100}}), q), std::overflow_error);
  }
}

TEST(Substitution, MixedMethodSendsOnlyPositiveTermsToPairs) {
  Quadratizer q = Fresh(M::SUBSTITUTION_KZFD, 3);
  Quadratize(Make<Binary, int>({{{0, 1, 2}, -1}}), q);
  // The negative term still takes an auxiliary variable, as the counter shows, but its
  // construction records no pair.
  EXPECT_TRUE(q.substitution_map.empty());
  EXPECT_EQ(q.variable_count, 4u);
  Quadratize(Make<Binary, int>({{{0, 1, 2}, 1}}), q);
  EXPECT_TRUE(q.substitution_map.contains(Quadratizer::PairKey{0, 1}));
}

// ---- spin reduction ---------------------------------------------------------

TEST(SpinQuadratize, WritesTheParityConstructions) {
  struct Case {
    Vars term;
    int c;
    const char* expected;
    std::uint32_t aux;
  };
  // Counting starts at 10, so the auxiliary variables are s_10 and s_11. For the first case with
  // all three spins at 1, the sum is 18 - 16 s_10, whose minimum is 2; with all three at -1 it is
  // 6 + 8 s_10, whose minimum is -2. Both equal 2 s_0 s_1 s_2.
  const Case cases[] = {
      {{0, 1, 2}, 2,
       "2 s_0 s_1 + 2 s_0 s_2 - 4 s_0 s_10 + 2 s_1 s_2 - 4 s_1 s_10 - 4 s_2 s_10 + 2 s_0 + 2 s_1 + 2 s_2 - 4 s_10 + 6", 1},
      {{0, 1, 2}, -2,
       "2 s_0 s_1 + 2 s_0 s_2 - 4 s_0 s_10 + 2 s_1 s_2 - 4 s_1 s_10 - 4 s_2 s_10 - 2 s_0 - 2 s_1 - 2 s_2 + 4 s_10 + 6",
       1},
      {{0, 1, 2, 3}, 1,
       "s_0 s_1 + s_0 s_2 + s_0 s_3 - 2 s_0 s_10 + s_1 s_2 + s_1 s_3 - 2 s_1 s_10 + s_2 s_3 - 2 s_2 s_10 - 2 s_3 s_10 + 3",
       1},
      {{0, 1, 2, 3}, -1,
       "s_0 s_1 + s_0 s_2 + s_0 s_3 - 2 s_0 s_10 - 2 s_0 s_11 + s_1 s_2 + s_1 s_3 - 2 s_1 s_10 - 2 s_1 s_11 + s_2 s_3 "
       "- 2 s_2 s_10 - 2 s_2 s_11 - 2 s_3 s_10 - 2 s_3 s_11 - 4 s_10 + 4 s_11 + 9",
       2},
  };
  for (const Case& c : cases) {
    Quadratizer q = Fresh(M::SUBSTITUTION, 10);  // the method plays no part
    EXPECT_EQ(ToString(Quadratize(Make<Ising, int>({{c.term, c.c}}), q)), c.expected);
    EXPECT_EQ(q.variable_count, 10 + c.aux);
    Quadratizer qd = Fresh(M::ISHIKAWA_KZFD, 10);
    EXPECT_EQ(ToString(Quadratize(Make<Ising, double>({{c.term, double(c.c)}}), qd)), c.expected);
  }
  // Degree 7 and 8: general form; a zero auxiliary weight writes no term.
  struct Count {
    std::uint32_t d;
    int c;
    std::uint32_t aux;
    std::size_t terms;
  };
  // For degree 7 the 53 terms are 21 pairs, 21 cross terms, 7 + 3 linear terms and the constant.
  // Degree 8 has no linear terms in the input spins: 28 + 32 + 4 + 1 = 65 for the negative sign,
  // and 28 + 24 + 2 + 1 = 55 for the positive one, where one of the three auxiliary weights is 0.
  for (Count k : {Count{7, 1, 3, 53}, Count{7, -1, 3, 53}, Count{8, -1, 4, 65}, Count{8, 1, 3, 55}}) {
    Vars term;
    for (std::uint32_t i = 0; i < k.d; ++i) term.push_back(i);
    Quadratizer q = Fresh(M::DEFAULT, k.d);
    EXPECT_EQ(Quadratize(Make<Ising, double>({{term, double(k.c)}}), q).size(), k.terms);
    EXPECT_EQ(q.variable_count, k.d + k.aux);
  }
}

TEST(SpinQuadratize, EveryDegreeAndSignKeepsTheMinimum) {
  for (std::uint32_t d = 3; d <= 10; ++d) {
    // Both signs are needed, because the sign and the parity of the degree together decide the
    // construction and the number of auxiliary variables.
    for (int c : {3, -2}) {
      Vars term;
      for (std::uint32_t i = 0; i < d; ++i) term.push_back(i);
      const auto p = Make<Ising, int>({{term, c}});
      Quadratizer q = Fresh(M::DEFAULT, d);
      ExpectKeepsMinimum(p, Quadratize(p, q), d);
    }
  }
}

template <class P>
class SpinQuadratizeRandom : public ::testing::Test {};
using SpinFlavours = ::testing::Types<Poly<Ising, double>, Poly<Ising, int>>;
TYPED_TEST_SUITE(SpinQuadratizeRandom, SpinFlavours);

TYPED_TEST(SpinQuadratizeRandom, KeepsTheMinimum) {
  using C = typename TypeParam::Coefficient;
  std::mt19937 rng(99);
  for (int round = 0; round < 40; ++round) {
    const auto p = brute::Random<Ising, C>(rng, 6, 4, 5, 5);
    Quadratizer q = Fresh(M::DEFAULT, 6);
    ExpectKeepsMinimum(p, Quadratize(p, q), 6);
  }
}

TEST(SpinQuadratize, QuadraticInputPassesThrough) {
  auto p = Make<Ising, double>({{{0, 1}, 1.5}, {{2}, -1.0}, {{}, 4.0}});
  p.symbol = 'z';
  Quadratizer q = Fresh(M::DEFAULT, 3);
  const auto r = Quadratize(p, q);
  EXPECT_EQ(r.symbol, 's');
  EXPECT_EQ(ToString(r), "1.5 s_0 s_1 - s_2 + 4");
  EXPECT_EQ(q.variable_count, 3u);
  // A term cancelled by a reduction's pair term disappears.
  Quadratizer q2 = Fresh(M::DEFAULT, 3);
  // The cubic term writes + s_0 s_1 as part of its construction, which meets the input's own - s_0
  // s_1.
  const auto r2 = Quadratize(Make<Ising, int>({{{0, 1, 2}, 1}, {{0, 1}, -1}}), q2);
  EXPECT_EQ(r2.FindTerm(Make<Ising, int>({{{0, 1}, 1}}).terms.begin()->first), r2.end());
}

// ---- integer reductions at the 32-bit edges ----------------------------------

namespace {

constexpr int kMin = std::numeric_limits<int>::min();
constexpr int kMax = std::numeric_limits<int>::max();

template <class V>
bool FitsInt(const Poly<V, double>& p) {
  // The comparison is exact, since a double holds every 32-bit integer without rounding. Both
  // limits themselves count as fitting.
  for (const auto& [t, c] : p.terms)
    if (c < kMin || c > kMax) return false;
  return true;
}

// The integer reduction under every method: with a substitution multiplier
// of 1 its weights are the real reduction's, whose numbers are exact in
// doubles, so it is that polynomial when every coefficient fits 32 bits and
// refused otherwise; under the default multiplier what is not refused keeps
// the minimum (brute force over the auxiliary variables).
template <class V>
void ExpectExactOrRefused(const Poly<V, int>& input, std::uint32_t n) {
  for (M method : kAllMethods) {
    SCOPED_TRACE(static_cast<int>(method));
    {
      // The guard ends with this block, so the second half of the loop body runs under the default
      // multiplier.
      MultiplierGuard one(1.0);
      // Two fresh quadratizers number their auxiliary variables alike, which lets the term maps be
      // compared key by key.
      Quadratizer qr = Fresh(method, n), qi = Fresh(method, n);
      const auto real = Quadratize(ToReal(input), qr);
      if (FitsInt(real)) {
        const auto reduced = Quadratize(input, qi);
        EXPECT_EQ(ToReal(reduced).terms, real.terms) << ToString(real);
        ExpectKeepsMinimum(input, reduced, n);
      } else {
        // The real reduction decides which outcome is right, so a refusal of a result that would
        // have fitted fails the test as much as a silent overflow does.
        EXPECT_THROW(Quadratize(input, qi), std::overflow_error) << ToString(real);
      }
    }
    Quadratizer q = Fresh(method, n);
    // No reference is compared here, because truncated weights differ from the real ones. A
    // refusal is accepted, but a result that does come back must keep the minimum.
    try {
      ExpectKeepsMinimum(input, Quadratize(input, q), n);
    } catch (const std::overflow_error&) {
    }
  }
}

}  // namespace

TEST(IntegerQuadratize, IsExactOrRefusedAtThe32BitEdges) {
  struct Case {
    const char* what;
    std::vector<std::pair<Vars, int>> terms;
  };
  // Each edge in pairs: the last value that fits and the first that does not.
  const Case binary[] = {
      {"-2^31 cubic: the auxiliary term -2c is 2^32", {{{0, 1, 2}, kMin}}},
      {"negative cubic, -2c just fits", {{{0, 1, 2}, -1073741823}}},
      {"negative cubic, -2c is 2^31", {{{0, 1, 2}, -1073741824}}},
      {"negative quintic, -4c just fits", {{{0, 1, 2, 3, 4}, -536870911}}},
      {"negative quintic, -4c is 2^31", {{{0, 1, 2, 3, 4}, -536870912}}},
      {"positive cubic of the largest coefficient", {{{0, 1, 2}, kMax}}},
      {"positive quartic, 3c just fits", {{{0, 1, 2, 3}, 715827882}}},
      {"positive quartic, 3c does not", {{{0, 1, 2, 3}, 715827883}}},
      {"two positive terms share a pair: 4e9", {{{0, 1, 2}, 2000000000}, {{0, 1, 3}, 2000000000}}},
      {"the input's own pair term brings it back",
       {{{0, 1, 2}, 2000000000}, {{0, 1, 3}, 2000000000}, {{0, 1}, -2000000000}}},
      {"a substitution weight of 3w", {{{0, 1, 2}, 700000000}, {{0, 1, 3}, -800000000}}},
  };
  for (const Case& c : binary) {
    SCOPED_TRACE(c.what);
    Poly<Binary, int> p;
    // AddTerm receives the coefficients as they stand, kMin included, whose negation does not fit
    // an int.
    for (const auto& [vars, k] : c.terms) p.AddTerm(MakeTerm<Binary>(vars.begin(), vars.end()), k);
    // The largest variable plus one serves as the input size. This relies on VariablesOf listing
    // the variables in ascending order.
    ExpectExactOrRefused(p, brute::VariablesOf(p).back() + 1);
  }
  const Case spin[] = {
      {"cubic whose least value lay at its maximum", {{{0, 1, 2}, 2147287040}}},
      {"cubic, 3|c| just fits", {{{0, 1, 2}, 715827882}}},
      {"cubic, 3|c| does not", {{{0, 1, 2}, -715827883}}},
      {"quartic of even parity, 9|c| just fits", {{{0, 1, 2, 3}, -238609294}}},
      {"quartic of even parity, 9|c| does not", {{{0, 1, 2, 3}, -238609295}}},
      {"quartic of odd parity, 3|c|", {{{0, 1, 2, 3}, 238609295}}},
      {"-2^31 cubic: |c| is 2^31", {{{0, 1, 2}, kMin}}},
      {"constants of two terms add up to 3e9", {{{0, 1, 2}, 500000000}, {{0, 1, 3}, 500000000}}},
      {"the input's constant brings them back",
       {{{0, 1, 2}, 500000000}, {{0, 1, 3}, 500000000}, {{}, -2000000000}}},
  };
  // What counts is the final sum and not the steps towards it. Two constants of 3 * 500000000 make
  // 3e9, which does not fit, but the input's own -2000000000 brings the sum to 1e9 and the result
  // must be returned.
  for (const Case& c : spin) {
    SCOPED_TRACE(c.what);
    Poly<Ising, int> p;
    for (const auto& [vars, k] : c.terms) p.AddTerm(MakeTerm<Ising>(vars.begin(), vars.end()), k);
    ExpectExactOrRefused(p, brute::VariablesOf(p).back() + 1);
  }
}

TEST(IntegerQuadratize, RefusalNamesTheTermAndTheValue) {
  struct Case {
    M method;
    bool spin;
    Vars term;
    int c;
    const char* text;
  };
  // In the first case -2 * -2^31 is 4294967296. In the second, 2^31 * 1.01 is cut to 2168958484.
  // In the last, the cross terms of -2 * 715827883 still fit, so the constant 3 * 715827883 =
  // 2147483649 is the one to be named.
  const Case cases[] = {
      {M::ISHIKAWA_KZFD, false, {0, 1, 2}, kMin, " (coefficient 4294967296 of q_3)"},
      {M::SUBSTITUTION, false, {0, 1, 2}, kMin, " (coefficient 2168958484 of q_0 q_1)"},
      // Of the coefficients that do not fit, the one written first in the
      // polynomial's text (the cross terms -2|c| s_i a).
      {M::DEFAULT, true, {0, 1, 2}, 2147287040, " (coefficient -4294574080 of s_0 s_3)"},
      {M::DEFAULT, true, {0, 1, 2}, 715827883, " (constant 2147483649)"},
  };
  for (const Case& c : cases) {
    Quadratizer q = Fresh(c.method, 3);
    try {
      if (c.spin) Quadratize(Make<Ising, int>({{c.term, c.c}}), q);
      else Quadratize(Make<Binary, int>({{c.term, c.c}}), q);
      // Reached only if no exception was thrown, as the catch block would otherwise have taken
      // over.
      ADD_FAILURE() << c.text;
    } catch (const std::overflow_error& e) {
      EXPECT_EQ(e.what(), std::string(kQuadratizationOverflow) + c.text);
    }
  }
}

// Integer reductions skip the exact sums when a bound on the magnitudes of
// everything they write stays below 2^31: the bound must hold for every
// rule, degree, sign and multiplier, pairs shared between terms and pairs
// known from an earlier call included.
namespace {
// A sink that only adds up the magnitudes written into it.
struct Magnitudes {
  // Terms are neither merged nor cancelled, so the sum is at least as large as any partial sum of
  // a single coefficient. A bound on it therefore covers every intermediate value.
  double sum = 0;
  template <class T, class X>
  void AddTerm(T&&, X c) {
    sum += std::fabs(static_cast<double>(c));
  }
};
}  // namespace

TEST(IntegerQuadratize, WrittenMagnitudesStayWithinTheirBound) {
  std::mt19937 rng(31);
  for (double multiplier : {0.0, 0.5, 1.0, 1.01, 3.0}) {
    MultiplierGuard guard(multiplier);
    for (M method : kAllMethods) {
      for (int round = 0; round < 40; ++round) {
        const auto p = brute::Random<Binary, int>(rng, 9, 6, 9, 1000);
        const auto spin = brute::Random<Ising, int>(rng, 9, 6, 9, 1000);
        Quadratizer q = Fresh(method, 9);
        // Every second round starts with a known pair, so the paths that reuse a pair and those
        // that create one are both measured.
        if (round % 2) q.substitution_map.emplace(Quadratizer::PairKey{0, 1}, q.NewVariable());
        const auto row = quadratize_detail::RowOf(method);
        Magnitudes written;
        double bound = 0;
        std::vector<std::uint32_t> scratch;
        SubstitutionScratch lists;
        SubstitutionWeights<int> weights;
        for (const auto& [t, c] : p.terms) {
          const auto rule = quadratize_detail::RuleFor(row, c);
          // The bound grows per term with |c| and a factor that depends on the rule, the degree
          // and the multiplier. It has to include the term's share of the penalties, which are
          // written later.
          bound += std::fabs(double(c)) * quadratize_detail::WrittenBound(rule, t.size(), multiplier);
          switch (rule) {
            case quadratize_detail::TermRule::kNegative: ReduceNegativeTerm(t, c, written, q); break;
            case quadratize_detail::TermRule::kPositive: ReducePositiveTerm(t, c, written, q, scratch); break;
            case quadratize_detail::TermRule::kReuse: ReduceTermBySubstitution(t, c, written, q, weights, lists); break;
            case quadratize_detail::TermRule::kQueue: ReduceTermByQueue(t, c, written, q, weights, lists); break;
          }
        }
        // Penalties can be written only after the loop, because a pair's weight depends on all the
        // terms that used it.
        if (row.substitutes) AddSubstitutionPenalties(q, weights, written);
        ASSERT_LE(written.sum, bound) << ToString(p);
        Magnitudes spin_written;
        double spin_bound = 0;
        for (const auto& [t, c] : spin.terms) {
          spin_bound += std::fabs(double(c)) * quadratize_detail::SpinWrittenBound(t.size());
          // The spin reduction shares q with the binary one; new indices do not affect the
          // magnitudes being measured.
          ReduceSpinTerm(t, c, spin_written, q, scratch);
        }
        ASSERT_LE(spin_written.sum, spin_bound) << ToString(spin);
      }
    }
  }
}

TEST(ExactSum, SumsThatLeave32BitsMayComeBack) {
  const Term pair = Make<Binary, int>({{{0, 1}, 1}}).terms.begin()->first;
  const Term single = Make<Binary, int>({{{4}, 1}}).terms.begin()->first;
  Poly<Binary, int> p;
  ExactSum<Binary> sum(p, "derived");
  // The two additions reach 4e9, which no int can hold, so the sum is kept outside p, as the check
  // for the absent pair shows.
  sum.AddTerm(pair, 2000000000);
  sum.AddTerm(pair, 2000000000);
  sum.AddTerm(single, Wide(1) << 40);
  EXPECT_FALSE(p.terms.contains(pair));
  // 4000000000 - 2000000001 leaves 1999999999, which fits again. The linear term returns to
  // exactly 0 and must not appear in p.
  sum.AddTerm(pair, -2000000001);
  sum.AddTerm(single, -(Wide(1) << 40));
  sum.Finish();
  EXPECT_EQ(ToString(p), "1999999999 q_0 q_1");

  // The refused term nearest the start of the text is named.
  Poly<Binary, int> r;
  ExactSum<Binary> refused(r, "derived");
  // Three sums end outside the range: the linear term one below the minimum, the constant and the
  // pair one above the maximum. The text puts the quadratic term first, so the pair is named
  // although it was added last.
  refused.AddTerm(single, Wide(kMin) - 1);
  refused.AddTerm(Term(), Wide(kMax) + 1);
  refused.AddTerm(pair, kMax);
  refused.AddTerm(pair, 1);
  try {
    refused.Finish();
    ADD_FAILURE();
  } catch (const std::overflow_error& e) {
    EXPECT_STREQ(e.what(), "derived (coefficient 2147483648 of q_0 q_1)");
  }
}

// ---- separate quadratizers on separate threads ---------------------------

TEST(Quadratize, SeparateQuadratizersCanRunAtOnce) {
  // The inputs are drawn before any thread starts, because the generator changes with each draw.
  // The threads afterwards only read them.
  std::mt19937 rng(5);
  std::vector<Poly<Binary, int>> inputs;
  std::vector<Poly<Ising, double>> spins;
  for (int i = 0; i < 50; ++i) {
    inputs.push_back(brute::Random<Binary, int>(rng, 12, 30, 9, 9));
    spins.push_back(brute::Random<Ising, double>(rng, 12, 30, 9, 9));
  }
  auto run = [&](M method) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      // The quadratizer is local to the call, so no counter or pair map is shared between threads.
      // The spin polynomial continues the numbering of the binary one, which keeps the text the
      // same in each run.
      Quadratizer q = Fresh(method, 12);
      out.push_back(ToString(Quadratize(inputs[i], q)) + ToString(Quadratize(spins[i], q)));
    }
    return out;
  };
  const auto expected = run(M::ISHIKAWA_KZFD);
  // The vector has its final size before the threads start. Each thread assigns to its own
  // element, and nothing moves the elements meanwhile.
  std::vector<std::vector<std::string>> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int repeat = 0; repeat < 5; ++repeat) results[t] = run(M::ISHIKAWA_KZFD);
    });
  // Joining first makes sure that every result is complete before it is compared with the
  // single-threaded run.
  for (auto& th : threads) th.join();
  for (const auto& r : results) EXPECT_EQ(r, expected);
}
