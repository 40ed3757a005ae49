#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/constraint.hpp"
#include "core/constraint_builders.hpp"
#include "core/constraint_range.hpp"
#include "core/constraint_term.hpp"
#include "core/matrix.hpp"
#include "core/model.hpp"
#include "core/model_join.hpp"
#include "core/model_renumber.hpp"
#include "core/poly_eval.hpp"
#include "core/poly_text.hpp"
#include "tests/cpp/brute_force.hpp"
#include "tests/cpp/messages.hpp"

using namespace libkavit;
using brute::Make;

namespace {

constexpr QuadratizationMethod kMethods[] = {QuadratizationMethod::ISHIKAWA_KZFD, QuadratizationMethod::SUBSTITUTION,
                                             QuadratizationMethod::SUBSTITUTION_KZFD, QuadratizationMethod::ISHIKAWA,
                                             QuadratizationMethod::SUBSTITUTION_FIFO};

std::map<std::uint32_t, std::uint32_t> Mapping(const Quadratizer& q) {
  return std::map<std::uint32_t, std::uint32_t>(q.index_map.begin(), q.index_map.end());
}

template <class V, class C>
Constraint<V, C> Equal(const Poly<V, C>& p, C value) {
  return constraint::EqualToImpl(p, value, false, "");
}

// A generator that draws `draws` variables and then fails or not.
struct DrawingGenerator {
  int draws;
  bool fail;
  Poly<Binary, double> operator()(const Poly<Binary, double>& p, Quadratizer& q) const {
    for (int i = 0; i < draws; ++i) q.NewVariable();
    if (fail) throw std::invalid_argument("generator failed");
    return p;
  }
};

// Minimum over the logical variables that are not input variables of p,
// with the input variables set from `user` (indexed by input index).
template <class V, class C>
double MinOverAuxiliaries(const Poly<V, C>& p, const Quadratizer::IndexMap& map, std::uint32_t count,
                          const std::vector<int>& user) {
  std::vector<bool> is_input(count, false);
  std::vector<int> values(std::max<std::size_t>(count, brute::Dense(p).size()), 0);
  for (const auto& [input, logical] : map) {
    is_input[logical] = true;
    values[logical] = user[input];
  }
  brute::Vars aux;
  for (std::uint32_t i = 0; i < count; ++i)
    if (!is_input[i]) aux.push_back(i);
  return brute::MinOver<V>(brute::Dense(p), values, aux);
}

// The value of a constraint's penalty at the user's values, the penalty made
// with a Quadratizer of its own (its own numbering and auxiliary variables).
template <class V, class CC>
double StandalonePenalty(const Constraint<V, CC>& c, QuadratizationMethod method, const std::vector<int>& user) {
  Quadratizer q(method);
  Poly<V, CC> renumbered = q.RenumberVariables(c.poly);
  Poly<V, CC> penalty = c.penalty_func(renumbered, q);
  return MinOverAuxiliaries(penalty, q.index_map, q.variable_count, user);
}

// For every assignment of the model's input variables: the minimum of
// logical_model_poly over the other logical variables equals the input
// objective plus every multiplier times its constraint's penalty. So the
// minimum of the logical model, read back through the mapping, is the
// minimum of the problem the user stated.
template <class M>
void ExpectSameProblem(M& model) {
  using V = typename M::Variable;
  const auto logical = model.LogicalModelPoly();
  const auto& map = model.quadratizer.index_map;
  ASSERT_LE(model.NumLogicalVars(), 16u);
  brute::Vars inputs;
  std::uint32_t size = 0;
  for (const auto& [input, logical_index] : map) {
    inputs.push_back(input);
    size = std::max(size, input + 1);
  }
  std::vector<int> user(size, 0);
  double best_model = std::numeric_limits<double>::infinity(), best_user = best_model;
  brute::ForEachAssignment<V>(user, inputs, [&](const std::vector<int>& values) {
    double expected = brute::Dense(model.InputPoly()).At(values);
    for (const auto& t : model.input_constraints)
      expected += static_cast<double>(t.second) * StandalonePenalty(t.constraint(), model.quadratizer.method, values);
    const double actual = MinOverAuxiliaries(logical, map, model.NumLogicalVars(), values);
    EXPECT_NEAR(actual, expected, 1e-6);
    best_model = std::min(best_model, actual);
    best_user = std::min(best_user, expected);
  });
  EXPECT_NEAR(best_model, best_user, 1e-6);
}

template <class V, class C>
Poly<V, C> CubicObjective() {
  return Make<V, C>({{{0, 1, 2}, C(3)}, {{1, 2, 7}, C(-2)}, {{0, 7}, C(1)}, {{2}, C(-1)}, {{}, C(2)}});
}

}  // namespace

// ---- numbering --------------------------------------------------------------------------

TEST(ModelRenumber, MatchesTheQuadratizerOnDenseAndSparseIndices) {
  std::mt19937 rng(7);
  for (std::uint32_t spread : {1u, 1000u, 100000u}) {
    for (int round = 0; round < 20; ++round) {
      Poly<Binary, int> p;
      std::uniform_int_distribution<std::uint32_t> index(0, 12 * spread);
      for (int k = 0; k < 15; ++k) {
        std::uint32_t v[3] = {index(rng), index(rng), index(rng)};
        p.AddTerm(MakeTerm<Binary>(v, v + 1 + k % 3), k + 1);
      }
      Quadratizer a, b;
      // Some variables numbered before, as by an objective.
      for (std::uint32_t pre : {index(rng), index(rng)}) {
        if (!a.index_map.contains(pre)) {
          a.index_map.emplace(pre, a.NewVariable());
          b.index_map.emplace(pre, b.NewVariable());
        }
      }
      a.NewVariable();  // an auxiliary variable in between
      b.NewVariable();
      const Poly<Binary, int> expected = a.RenumberVariables(p);
      const Poly<Binary, int> actual = Renumber(b, p);
      EXPECT_EQ(ToString(actual), ToString(expected));
      EXPECT_EQ(Mapping(a), Mapping(b));
      EXPECT_EQ(a.variable_count, b.variable_count);
    }
  }
}

// The variables are marked while the terms are walked; an index far above
// the occurrences seen so far stops the marking, and the indices may still be
// dense once every term is counted (with 6000, from 238 pairs on). Wherever
// the large index falls in the walk, the numbering is the quadratizer's and
// the degree is right.
TEST(ModelRenumber, LargeIndexAnywhereInTheWalk) {
  for (std::uint32_t chain : {0u, 10u, 237u, 238u, 600u, 3000u}) {
    for (std::uint32_t large : {6000u, 50000u}) {
      Poly<Binary, double> p;
      p.AddTerm(MakeTermFrom<Binary>(std::vector<std::uint32_t>{large}), 1.0);
      for (std::uint32_t k = 0; k < chain; ++k)
        p.AddTerm(MakeTermFrom<Binary>(std::vector<std::uint32_t>{k, k + 1}), 0.5 + k);
      Quadratizer a, b;
      const Poly<Binary, double> expected = a.RenumberVariables(p);
      const Poly<Binary, double> actual = Renumber(b, p);
      EXPECT_EQ(ToString(actual), ToString(expected)) << chain << " " << large;
      EXPECT_EQ(Mapping(a), Mapping(b)) << chain << " " << large;
      EXPECT_EQ(renumber_detail::VariableTable(p).max_degree(), chain ? 2 : 1);
    }
  }
  EXPECT_EQ(renumber_detail::VariableTable(Poly<Binary, double>()).max_degree(), -1);
  EXPECT_EQ(renumber_detail::VariableTable(Poly<Binary, double>(2.0)).max_degree(), 0);
  EXPECT_EQ(renumber_detail::VariableTable(CubicObjective<Binary, double>()).max_degree(), 3);
}

TEST(ModelRenumber, IdentityKeepsTermsAndTakesTheDefaultSymbol) {
  Poly<Ising, double> p = Make<Ising, double>({{{0, 1}, 2.0}, {{1}, -1.0}, {{}, 0.5}});
  p.symbol = 'z';
  Quadratizer q;
  const Poly<Ising, double> r = Renumber(q, p);
  EXPECT_EQ(r.symbol, 's');
  EXPECT_EQ(ToString(r), "2 s_0 s_1 - s_1 + 0.5");
  EXPECT_EQ(q.variable_count, 2u);
}

TEST(QuadraticModel, NumbersObjectiveThenConstraintsInAscendingOrder) {
  using M = QuadraticModel<Binary, double>;
  M m(Make<Binary, double>({{{9, 2}, 1.0}, {{5}, 2.0}}));
  EXPECT_EQ(Mapping(m.quadratizer), (std::map<std::uint32_t, std::uint32_t>{{2, 0}, {5, 1}, {9, 2}}));
  EXPECT_EQ(m.NumLogicalVars(), 3u);
  m += Equal(Make<Binary, double>({{{9}, 1.0}, {{4}, 1.0}}), 1.0);
  EXPECT_EQ(Mapping(m.quadratizer), (std::map<std::uint32_t, std::uint32_t>{{2, 0}, {4, 3}, {5, 1}, {9, 2}}));

  // A cubic objective: the auxiliary variable follows the three inputs, and
  // a constraint's new variable follows the auxiliary.
  M cubic(Make<Binary, double>({{{7, 3, 5}, 1.0}}), Equal(Make<Binary, double>({{{1}, 1.0}}), 1.0));
  EXPECT_EQ(cubic.NumInputVars(), 4u);
  EXPECT_EQ(cubic.NumLogicalVars(), 5u);
  EXPECT_EQ(Mapping(cubic.quadratizer), (std::map<std::uint32_t, std::uint32_t>{{1, 4}, {3, 0}, {5, 1}, {7, 2}}));
  EXPECT_EQ(cubic.logical_poly->MaxIndex(), 3u);  // the auxiliary variable
  EXPECT_EQ(cubic.input_poly->symbol, 'q');

  // Constraints alone are numbered from 0; a shared variable once.
  const auto shared = Equal(Make<Binary, double>({{{6}, 1.0}, {{8}, 1.0}}), 1.0);
  M only(ConstraintList<Binary, double>{{shared, 1.0}, {shared, 2.0}});
  EXPECT_TRUE(only.input_poly->empty());
  EXPECT_EQ(Mapping(only.quadratizer), (std::map<std::uint32_t, std::uint32_t>{{6, 0}, {8, 1}}));
  EXPECT_EQ(ToString(only.Built(1).penalty), ToString(only.Built(0).penalty));
  EXPECT_EQ(only.input_constraints[1].second, 2.0);
}

TEST(QuadraticModel, AnObjectiveAlreadyInLogicalFormIsNotCopied) {
  auto p = Make<Binary, int>({{{0, 1}, 2}, {{1}, -1}});
  p.symbol = 'x';
  QuadraticModel<Binary, int> m(p);
  EXPECT_FALSE(m.logical_poly);
  EXPECT_EQ(&m.LogicalObjective(), &*m.input_poly);
  EXPECT_EQ(m.LogicalModelPoly().symbol, 'q');
  QuadraticModel<Binary, double> real(m);  // converted, still without a copy
  EXPECT_FALSE(real.logical_poly);
  EXPECT_EQ(ToString(real.LogicalModelPoly()), "2 q_0 q_1 - q_1");
  m.EnsureLogicalPoly();
  ASSERT_TRUE(m.logical_poly);
  EXPECT_EQ(m.logical_poly->symbol, 'q');
  EXPECT_EQ(ToString(*m.logical_poly), "2 q_0 q_1 - q_1");
  // Renumbered or reduced objectives are built at once.
  using M = QuadraticModel<Binary, int>;
  EXPECT_TRUE(M(Make<Binary, int>({{{1}, 1}})).logical_poly);
  EXPECT_TRUE(M(Make<Binary, int>({{{0, 1, 2}, 1}})).logical_poly);
}

TEST(QuadraticModel, MatrixRowsAreTheirOwnLogicalVariables) {
  QuboMatrix<double> m3(3);
  QuadraticModel<Binary, double> m(m3, 0.0, Equal(Make<Binary, double>({{{1}, 1.0}, {{7}, 1.0}}), 1.0));
  EXPECT_TRUE(m.matrix_input);
  EXPECT_FALSE(m.logical_poly || m.input_poly);
  EXPECT_EQ(Mapping(m.quadratizer), (std::map<std::uint32_t, std::uint32_t>{{0, 0}, {1, 1}, {2, 2}, {7, 3}}));

  QuadraticModel<Binary, double> empty(QuboMatrix<double>(0), 0.0, Equal(Make<Binary, double>({{{5}, 1.0}}), 1.0));
  EXPECT_EQ(Mapping(empty.quadratizer), (std::map<std::uint32_t, std::uint32_t>{{5, 0}}));
  EXPECT_TRUE(empty.matrix_input);
}

TEST(QuadraticModel, KeepsTheConstraintPolynomialOnlyWhileQuadratic) {
  QuadraticModel<Binary, int> m(Poly<Binary, int>(),
                                ConstraintList<Binary, int>{
                                    {Equal(Make<Binary, int>({{{0, 1, 2}, 1}}), 0), 3},
                                    {Equal(Make<Binary, int>({{{0, 1}, 1}}), 0), 1},
                                });
  EXPECT_FALSE(m.Built(0).poly);
  EXPECT_TRUE(m.Built(1).poly);
  EXPECT_EQ(m.input_constraints[0].second, 3);

  QuadraticModel<Binary, int> no_generator;
  EXPECT_THROW((no_generator += ConstraintTerm<Binary, int, int>()), std::bad_function_call);
}

TEST(QuadraticModel, CopiesGrowIndependently) {
  QuadraticModel<Ising, int> source(Make<Ising, int>({{{0, 1}, 1}}));
  QuadraticModel<Ising, int> copy(source);
  copy += Equal(Make<Ising, int>({{{4}, 1}, {{5}, 1}}), 0);
  EXPECT_EQ(source.NumLogicalVars(), 2u);
  EXPECT_EQ(source.input_constraints.size(), 0u);
  EXPECT_EQ(copy.NumLogicalVars(), 4u);
}

TEST(QuadraticModel, SpinReductionIgnoresTheMethod) {
  std::string first;
  for (QuadratizationMethod method : kMethods) {
    QuadraticModel<Ising, double> m(CubicObjective<Ising, double>(), method);
    if (first.empty()) first = ToString(*m.logical_poly);
    EXPECT_EQ(ToString(*m.logical_poly), first);
  }
}

// ---- brute force: the logical model is the stated problem ---------------------------

template <class V, class C>
void CheckEveryMethod() {
  for (QuadratizationMethod method : kMethods) {
    SCOPED_TRACE(static_cast<int>(method));
    ConstraintList<V, C> terms;
    terms.emplace_back(Equal(Make<V, C>({{{0}, C(1)}, {{3}, C(1)}}), kIsBinary<V> ? C(1) : C(0)), C(2));
    terms.emplace_back(constraint::LessEqualByMethod(Make<V, C>({{{1}, C(1)}, {{3}, C(1)}, {{4}, C(1)}}), 1, "",
                                                     IntegerEncodingMethod::Default),
                       C(3));
    terms.emplace_back(constraint::Penalty(Make<V, C>({{{2, 3, 4}, C(1)}}), ""), C(1));
    QuadraticModel<V, C> m(CubicObjective<V, C>(), terms, method);
    ExpectSameProblem(m);
    // Multipliers changed in place count at the next read.
    m.input_constraints[0].second = C(5);
    ExpectSameProblem(m);
  }
}

TEST(QuadraticModelBruteForce, BinaryReal) { CheckEveryMethod<Binary, double>(); }
TEST(QuadraticModelBruteForce, BinaryInteger) { CheckEveryMethod<Binary, int>(); }
TEST(QuadraticModelBruteForce, SpinReal) { CheckEveryMethod<Ising, double>(); }
TEST(QuadraticModelBruteForce, SpinInteger) { CheckEveryMethod<Ising, int>(); }

TEST(QuadraticModelBruteForce, ConstraintsAppendedLaterAndMatrices) {
  for (QuadratizationMethod method : kMethods) {
    QuboMatrix<int> q(3);
    q(0, 1) = 2;
    q(1, 2) = -3;
    q(2, 2) = 1;
    QuadraticModel<Binary, int> m(q, 4, Equal(Make<Binary, int>({{{1}, 1}, {{5}, 1}}), 1), method);
    m += ConstraintTerm<Binary, int, int>(constraint::Penalty(Make<Binary, int>({{{0, 5, 6}, -2}}), ""), 2);
    ExpectSameProblem(m);
    // The same model in real coefficients keeps its logical form.
    QuadraticModel<Binary, double> real(m);
    EXPECT_EQ(ToString(real.LogicalModelPoly()), ToString(ToReal(m.LogicalModelPoly())));
    ExpectSameProblem(real);
  }
}

// ---- logical forms ----------------------------------------------------------------------

TEST(QuadraticModelForms, LogicalModelMatrixAddsPenaltiesToTheObjective) {
  // q0 q1 + 2 q0 q2 + 3 q1 q2 + 4 with q0 == 1 (penalty 1 - q0).
  const auto objective = Make<Binary, double>({{{0, 1}, 1.0}, {{0, 2}, 2.0}, {{1, 2}, 3.0}, {{}, 4.0}});
  QuadraticModel<Binary, double> m(objective, Equal(Make<Binary, double>({{{0}, 1.0}}), 1.0));
  auto [matrix, constant] = m.LogicalModelMatrix();
  EXPECT_EQ(MatrixToString(matrix), "[[-1, 1, 2],\n [0, 0, 3],\n [0, 0, 0]]");
  EXPECT_EQ(constant, 5.0);
  EXPECT_FALSE(m.input_matrix);  // the objective was converted straight into the result
  m.EnsureLogicalMatrix();
  EXPECT_EQ(m.constant, 4.0);
  auto [again, again_constant] = m.LogicalModelMatrix();
  EXPECT_EQ(MatrixToString(again), MatrixToString(matrix));
  EXPECT_EQ(again_constant, 5.0);

  // The spin twin: penalty 2 - 2 s0.
  QuadraticModel<Ising, int> s(Make<Ising, int>({{{0, 1}, 1}, {{0, 2}, 2}, {{1, 2}, 3}, {{}, 4}}),
                               Equal(Make<Ising, int>({{{0}, 1}}), 1));
  auto [sm, sc] = s.LogicalModelMatrix();
  EXPECT_EQ(MatrixToString(sm), "[[-2, 1, 2],\n [0, 0, 3],\n [0, 0, 0]]");
  EXPECT_EQ(sc, 6);
}

TEST(QuadraticModelForms, MatrixSlotGrowsWithNewVariables) {
  QuboMatrix<double> q(3);
  q(0, 2) = 1.5;
  QuadraticModel<Binary, double> m(q, 4.0);
  EXPECT_EQ(ToString(m.InputPoly()), "1.5 q_0 q_2 + 4");
  m += Equal(Make<Binary, double>({{{0}, 1.0}, {{3}, 1.0}, {{4}, 1.0}}), 1.0);
  m.EnsureLogicalMatrix();
  EXPECT_EQ(m.input_matrix->size(), 5u);
  EXPECT_EQ((*m.input_matrix)(0, 2), 1.5);
  EXPECT_EQ((*m.input_matrix)(3, 4), 0.0);
  EXPECT_EQ(m.constant, 4.0);
  m.EnsureLogicalPoly();
  EXPECT_EQ(ToString(*m.logical_poly), "1.5 q_0 q_2 + 4");

  // A constant objective has no variables at all.
  QuadraticModel<Ising, double> c(Poly<Ising, double>(3.0));
  c.EnsureLogicalMatrix();
  EXPECT_EQ(c.input_matrix->size(), 0u);
  EXPECT_EQ(c.constant, 3.0);
  EXPECT_EQ(c.LogicalModelMatrix().second, 3.0);
}

TEST(QuadraticModelForms, MultipliersScaleAndCancel) {
  const auto p = Make<Binary, double>({{{0}, 1.0}, {{1}, 1.0}});
  QuadraticModel<Binary, double> m(p, Equal(p, 1.0));
  m.EnsureLogicalPoly();
  const std::string objective = ToString(*m.logical_poly);
  m.input_constraints[0].second = 2.0;
  EXPECT_EQ(ToString(m.PenaltyPart()), ToString(m.Built(0).penalty * 2.0));
  for (double w : {0.0, 1e-11}) {
    m.input_constraints[0].second = w;
    EXPECT_EQ(ToString(m.LogicalModelPoly()), objective);
  }
  // NaN is not zero: a NaN stored past the model's checks is refused by
  // every reader of the penalties rather than read as zero.
  m.input_constraints[0].second = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(m.LogicalModelPoly(), std::invalid_argument);
  EXPECT_THROW(m.LogicalModelMatrix(), std::invalid_argument);
  EXPECT_THROW(m.PenaltyPart(), std::invalid_argument);
  // A penalty that cancels the objective's terms leaves only what is left.
  m.input_constraints[0].second = 1.0;
  m += ConstraintTerm<Binary, double, double>(constraint::Penalty(Make<Binary, double>({{{0}, -1.0}, {{1}, -1.0}}), ""),
                                              1.0);
  EXPECT_EQ(ToString(m.LogicalModelPoly()), ToString(m.PenaltyPart() + *m.logical_poly));
}

// A constraint never drops out of a model through a NaN multiplier: one
// refuses to enter (constructors and appends, the model left as it was) and
// one is never written through a reference (the multiplier kept).
TEST(QuadraticModel, RefusesNaNMultipliers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto p = Make<Binary, double>({{{0}, 1.0}, {{1}, 1.0}});
  using Term = ConstraintTerm<Binary, double, double>;
  const Term bad(Equal(p, 1.0), nan);
  EXPECT_THROW((QuadraticModel<Binary, double>(p, bad)), std::invalid_argument);
  EXPECT_THROW((QuadraticModel<Binary, double>(p, ConstraintList<Binary, double>{Term(Equal(p, 1.0), 2.0), bad})),
               std::invalid_argument);
  using MixedTerm = ConstraintTerm<Binary, int, double>;
  EXPECT_THROW((QuadraticModel<Binary, double, int, double>(
                   p, std::vector<MixedTerm>{MixedTerm(Equal(Make<Binary, int>({{{0}, 1}}), 1), nan)})),
               std::invalid_argument);

  QuadraticModel<Binary, double> m(p, Term(Equal(p, 1.0), 2.0));
  const std::string before = ToString(m.LogicalModelPoly());
  EXPECT_THROW(m += bad, std::invalid_argument);
  EXPECT_THROW((m + ConstraintList<Binary, double>{bad}), std::invalid_argument);
  ASSERT_EQ(m.input_constraints.size(), 1u);

  auto ref = *m.HandedOutTerm(0);
  EXPECT_THROW(ref *= nan, std::invalid_argument);
  EXPECT_EQ(m.input_constraints[0].second, 2.0);
  ref *= 0.0;
  EXPECT_THROW(ref /= 0.0, std::invalid_argument);  // 0 / 0
  EXPECT_EQ(m.input_constraints[0].second, 0.0);
  ref /= 0.5;
  EXPECT_EQ(m.input_constraints[0].second, 0.0);
  m.input_constraints[0].second = 2.0;
  EXPECT_EQ(ToString(m.LogicalModelPoly()), before);
  // Free terms and lists keep any multiplier.
  EXPECT_TRUE(std::isnan((bad * 2.0).second));
}

// The range of a matrix's cells, copied on the way: a value that is not
// finite is found in either lane of a pair and in the odd one out.
TEST(CoefficientRange, CopiedValuesGiveTheirRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> values;
    double lowest, highest;
    bool finite;
  };
  const Case cases[] = {
      {{}, 0.0, 0.0, true},
      {{2.5}, 0.0, 2.5, true},
      {{-1.0, 3.0, 0.5, -7.0, 1e308}, -7.0, 1e308, true},
      {{nan, 1.0, 2.0}, 0.0, 2.0, false},
      {{1.0, nan, 2.0, 3.0}, 0.0, 3.0, false},
      {{1.0, 2.0, -inf}, -inf, 2.0, false},
      {{1.0, 2.0, 3.0, inf, -4.0}, -4.0, inf, false},
  };
  for (const Case& k : cases) {
    std::vector<double> copy(k.values.size(), 9.0);
    const CoefficientRange r = CoefficientRange::OfValues(k.values.data(), k.values.size(), copy.data());
    EXPECT_EQ(r.lowest, k.lowest);
    EXPECT_EQ(r.highest, k.highest);
    EXPECT_EQ(r.finite, k.finite);
    for (std::size_t i = 0; i < copy.size(); ++i)
      EXPECT_TRUE(copy[i] == k.values[i] || (std::isnan(copy[i]) && std::isnan(k.values[i])));
    EXPECT_EQ(CoefficientRange::OfValues(k.values.data(), k.values.size()).finite, k.finite);
  }
  const std::vector<int> ints = {3, -2147483647 - 1, 7};
  const CoefficientRange r = CoefficientRange::OfValues(ints.data(), ints.size());
  EXPECT_EQ(r.lowest, -2147483648.0);
  EXPECT_EQ(r.highest, 7.0);
}

// Integer weights at the 32-bit edges: a weighted penalty that fits enters
// by every road, one that does not is refused on each, naming the weight, the
// coefficient and the constraint, and leaves the model as it was.
TEST(QuadraticModel, IntegerWeightsWhosePenaltyDoesNotFitAreRefusedWhereTheyEnter) {
  constexpr int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
  struct Case {
    int coefficient, weight;
    bool fits;
  };
  const Case cases[] = {
      {1, kMax, true},         {1, kMin, true},          {-1, kMax, true},          {-1, kMin, false},
      {2, -(1 << 30), true},   {2, 1 << 30, false},      {kMin, 1, true},           {kMin, -1, false},
      {1000, 2147483, true},   {1000, 2147484, false},   {-1000, -2147483, true},   {-1000, -2147484, false},
  };
  using Model = QuadraticModel<Binary, int>;
  using Weighted = ConstraintTerm<Binary, int, int>;
  const auto objective = Make<Binary, int>({{{0}, 1}});
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.coefficient) + " times " + std::to_string(k.weight));
    const auto c = constraint::Penalty(Make<Binary, int>({{{3}, k.coefficient}}), "label");
    const Weighted weighted(c, k.weight);
    Model m(objective, Weighted(c, 1));
    const std::string before = ToString(m.LogicalModelPoly());
    const std::vector<std::function<void()>> roads = {
        [&] { (void)Model(objective, weighted); },
        [&] { (void)Model(objective, ConstraintList<Binary, int>{Weighted(c, 1), weighted}); },
        [&] { (void)Model(weighted); },
        [&] { m += weighted; },
        [&] { (void)(m + weighted); },
        [&] {
          auto ref = *m.HandedOutTerm(0);
          ref *= k.weight;
        },
    };
    for (std::size_t r = 0; r < roads.size(); ++r) {
      SCOPED_TRACE("road " + std::to_string(r));
      if (k.fits) {
        EXPECT_NO_THROW(roads[r]());
        m = Model(objective, Weighted(c, 1));
        continue;
      }
      EXPECT_THROW(roads[r](), std::overflow_error);
      EXPECT_EQ(MessageOf(roads[r]), std::string(kPenaltyOverflow) + ": the weight " + std::to_string(k.weight) +
                                         " times the coefficient " + std::to_string(k.coefficient) + " of q_" +
                                         (r == 2 ? "0" : "1") + " is " +
                                         std::to_string(std::int64_t(k.coefficient) * k.weight) +
                                         ", in the penalty (over logical indices) of the constraint 'label: " +
                                         ToString(c.poly) + " == 0'");
      EXPECT_EQ(m.input_constraints.size(), 1u);
      EXPECT_EQ(m.input_constraints[0].second, 1);
      EXPECT_EQ(ToString(m.LogicalModelPoly()), before);
    }
    if (k.fits) {
      EXPECT_EQ(Model(objective, weighted).LogicalModelPoly().CoefficientOf(MakeTermFrom<Binary>(std::vector<int>{1})),
                k.coefficient * k.weight);
    }
  }
}

// Sums of weighted penalties near the largest double: a sum that overflows
// in an order the readers form it (the objective first for the model
// polynomial, the penalties first for the matrix) is refused where it enters
// the model, and one that stays finite in each is taken.
TEST(QuadraticModel, SumsOfWeightedCoefficientsStayFinite) {
  using Model = QuadraticModel<Binary, double>;
  constexpr double big = 1e308;
  struct Part {
    int index;
    double coefficient, weight;
  };
  struct Case {
    std::vector<Part> parts;
    bool finite;
  };
  const Case cases[] = {
      {{{1, 1.0, big}}, false},                       // big + big
      {{{1, -1.0, big}}, true},                       // cancels
      {{{2, 1.0, big}}, true},                        // another term: nothing adds up
      {{{1, big, 1.0}, {1, -big, 1.0}}, false},       // the objective first: inf, then inf
      {{{1, -big, 1.0}, {1, big, 1.0}}, true},        // 0, then big; the penalties alone 0
      {{{1, -1.0, big}, {1, -1.0, big}}, false},      // the penalties alone: -inf
      {{{1, 0.3, big}, {1, 0.4, big}}, true},         // 1.7e308, beyond the bound yet finite
      {{{1, 0.5, big}, {1, 0.4, big}}, false},        // 1.9e308
      {{{3, 1.0, 0.9 * big}, {3, 1.0, 0.9 * big}}, false},  // alone on its term
  };
  const auto objective = Make<Binary, double>({{{1}, big}});
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE("case " + std::to_string(k));
    ConstraintList<Binary, double> list;
    for (const Part& p : cases[k].parts)
      list.emplace_back(constraint::Penalty(Make<Binary, double>({{{std::uint32_t(p.index)}, p.coefficient}}), ""),
                        p.weight);
    Model grown(objective);
    const std::string before = ToString(grown.LogicalModelPoly());
    if (!cases[k].finite) {
      EXPECT_THROW((Model(objective, list)), std::invalid_argument);
      EXPECT_THROW(grown += list, std::invalid_argument);
      EXPECT_TRUE(grown.input_constraints.empty());
      EXPECT_EQ(ToString(grown.LogicalModelPoly()), before);
      continue;
    }
    for (const Model& built : {Model(objective, list), Model(objective).Append(list)}) {
      Model m(built);
      for (const auto& [t, c] : m.LogicalModelPoly().terms) EXPECT_TRUE(std::isfinite(c));
      const auto [matrix, constant] = m.LogicalModelMatrix();
      for (std::size_t i = 0; i < matrix.cell_count(); ++i) EXPECT_TRUE(std::isfinite(matrix.data()[i]));
      EXPECT_TRUE(std::isfinite(constant));
    }
  }
}

// What the model cannot see when it happens, a weight or a cell written
// through a reference it handed out, it finds before it reads them again.
TEST(QuadraticModel, WritesThroughHandedOutPartsAreReadAgain) {
  using Model = QuadraticModel<Binary, double>;
  const double big = 1e308, nan = std::numeric_limits<double>::quiet_NaN();
  const auto c = constraint::Penalty(Make<Binary, double>({{{1}, 1.0}}), "");
  Model m(Make<Binary, double>({{{1}, big}}), ConstraintList<Binary, double>{{c, 1.0}, {c, -1.0}});
  // A reference as the binding makes one: found anew at each use, since
  // growing may move the terms.
  auto ref = [&m] { return *m.HandedOutTerm(1); };
  {
    auto r = ref();
    r *= -big;  // big on its own, big + big with the objective
  }
  EXPECT_THROW(m.LogicalModelPoly(), std::invalid_argument);
  EXPECT_THROW(m.LogicalModelMatrix(), std::invalid_argument);
  // Growing counts the written weight too.
  const ConstraintTerm<Binary, double, double> unweighted(c, 0.0);
  EXPECT_THROW(m += unweighted, std::invalid_argument);
  {
    auto r = ref();
    r /= -big;
  }
  EXPECT_EQ(m.LogicalModelPoly().CoefficientOf(MakeTermFrom<Binary>(std::vector<int>{0})), big);
  m += unweighted;

}

// A matrix the model hands out shares the model's cells until either side
// writes: reading copies nothing, and no write or resize reaches the model.
TEST(QuadraticModel, AHandedOutMatrixIsTheCallersOwn) {
  using Model = QuadraticModel<Binary, double>;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (bool from_matrix : {false, true}) {
    SCOPED_TRACE(from_matrix ? "matrix model" : "polynomial model");
    const auto objective = Make<Binary, double>({{{0, 1}, 1.0}, {{1}, 2.0}, {{2}, 3.0}});
    Model m = from_matrix ? Model(ConvertToMatrix(objective, 3).first, 4.0) : Model(objective + 4.0);
    const std::string poly = ToString(m.LogicalModelPoly());
    auto [mat, constant] = m.LogicalMatrix();
    auto [again, constant_again] = m.LogicalMatrix();
    EXPECT_TRUE(mat.SharesCellsWith(*m.input_matrix) && again.SharesCellsWith(mat));
    EXPECT_EQ(constant, 4.0);
    mat.At(1, 1) = nan;
    mat.Resize(6);
    mat.At(5, 5) = -10.0;
    EXPECT_FALSE(mat.SharesCellsWith(*m.input_matrix));
    EXPECT_TRUE(again.SharesCellsWith(*m.input_matrix));
    EXPECT_EQ(ToString(m.LogicalModelPoly()), poly);
    EXPECT_EQ(ToString(m.InputPoly()), ToString(objective + 4.0));
    const auto [whole, whole_constant] = m.LogicalModelMatrix();
    EXPECT_EQ(whole.size(), 3u);
    EXPECT_EQ(whole.At(1, 1), 2.0);
    // The model's own growth leaves what it handed out alone.
    m += Equal(Make<Binary, double>({{{7}, 1.0}}), 1.0);
    EXPECT_EQ(m.LogicalMatrix().first.size(), 4u);
    EXPECT_EQ(again.size(), 3u);
    EXPECT_EQ(again.At(1, 1), 2.0);
  }
}

TEST(QuadraticModelForms, CheckConstraintsReadsTheInputIndices) {
  QuadraticModel<Binary, int> m(Make<Binary, int>({{{9}, 1}}), Equal(Make<Binary, int>({{{9}, 1}, {{4}, 1}}), 1));
  std::vector<std::int32_t> values(10, 0);
  values[4] = 1;
  auto checked = m.CheckConstraints(values);
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_TRUE(checked[0].second);
  checked[0].first.second = 7;  // the reference writes the stored multiplier
  EXPECT_EQ(m.input_constraints[0].second, 7);
  EXPECT_THROW(m.CheckConstraints(std::vector<std::int32_t>(5, 0)), std::out_of_range);
  Assignment partial{{9, 1}};
  EXPECT_THROW(m.CheckConstraints(partial), std::out_of_range);
  EXPECT_FALSE(m.CheckConstraints([](std::uint32_t) { return 1; })[0].second);
}

// A callback that appends constraints to the model it is checking (which
// moves the list): the terms there when the check began are tested, each
// with its own constraint, and the model keeps what was appended.
TEST(QuadraticModelForms, CheckingByCallbackReadsTheModelAsItWas) {
  QuadraticModel<Binary, int> m(Make<Binary, int>({{{0}, 1}}), Equal(Make<Binary, int>({{{0}, 1}, {{1}, 1}}), 1));
  m += Equal(Make<Binary, int>({{{2}, 1}, {{3}, 1}, {{4}, 1}}), 3);
  std::vector<std::uint32_t> calls;
  const auto satisfied = m.SatisfiedByCallback([&](std::uint32_t i) {
    calls.push_back(i);
    if (calls.size() == 1)
      for (int k = 0; k < 40; ++k) m += Equal(Make<Binary, int>({{{10}, 1}}), 0);
    return 1;
  });
  EXPECT_EQ(satisfied, (std::vector<bool>{false, true}));
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(m.input_constraints.size(), 42u);
}

// ---- growth ------------------------------------------------------------------------------

TEST(QuadraticModel, FailedAppendLeavesTheModelAsItWas) {
  QuadraticModel<Binary, double> m(CubicObjective<Binary, double>(), QuadratizationMethod::SUBSTITUTION);
  const auto before = Mapping(m.quadratizer);
  const auto count = m.NumLogicalVars();
  const auto pairs = m.quadratizer.substitution_map.size();
  ConstraintList<Binary, double> list;
  list.emplace_back(constraint::Penalty(Make<Binary, double>({{{0, 1, 2, 20}, 1.0}}), ""), 1.0);
  list.emplace_back(Constraint<Binary, double>(Make<Binary, double>({{{21}, 1.0}}), DrawingGenerator{2, true}, ""), 1.0);
  EXPECT_THROW(m += list, std::invalid_argument);
  EXPECT_EQ(Mapping(m.quadratizer), before);
  EXPECT_EQ(m.NumLogicalVars(), count);
  EXPECT_EQ(m.quadratizer.substitution_map.size(), pairs);
  EXPECT_TRUE(m.input_constraints.empty());
  // And it still grows normally.
  m += list[0];
  EXPECT_EQ(m.input_constraints.size(), 1u);
}

// Penalties that leave the model alone are made side by side; the model is
// the one of appending the terms one at a time: numbering, pairs made by
// the reduction, every penalty. The terms mix those with ones that draw
// variables (encodings, reductions of squares of quadratic sums), and the
// substitution method reuses pairs, which keeps every penalty in turn.
template <class V>
void ExpectSideBySidePenaltiesAsOneByOne(QuadratizationMethod method) {
  using P = Poly<V, double>;
  std::mt19937 rng(41);
  std::uniform_real_distribution<double> u(0.5, 2);
  ConstraintList<V, double> list;
  for (std::uint32_t k = 0; k < 60; ++k) {
    P sum;
    for (std::uint32_t j = 0; j < 70; ++j) sum += Make<V, double>({{{(k * 37 + j * 11) % 900}, u(rng)}});
    if (k % 5 == 1) sum += Make<V, double>({{{k, k + 1}, 1.0}});
    if constexpr (kIsBinary<V>) {
      if (k % 5 == 0) {
        P small;
        for (std::uint32_t j = 0; j < 4; ++j) small += Make<V, double>({{{(k + j) % 900}, 1.0}});
        list.emplace_back(constraint::LessEqualByMethod(small, 2, "", IntegerEncodingMethod::Binary), 1.0);
        continue;
      }
    }
    list.emplace_back(Equal(sum, 3.0), 1.0 + k);
  }
  QuadraticModel<V, double> together(CubicObjective<V, double>(), list, method);
  QuadraticModel<V, double> apart(CubicObjective<V, double>(), method);
  for (const auto& term : list) apart += term;
  EXPECT_EQ(Mapping(together.quadratizer), Mapping(apart.quadratizer));
  EXPECT_EQ(together.NumLogicalVars(), apart.NumLogicalVars());
  EXPECT_EQ(together.quadratizer.substitution_map.size(), apart.quadratizer.substitution_map.size());
  ASSERT_EQ(together.input_constraints.size(), list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& a = together.Built(i);
    const auto& b = apart.Built(i);
    EXPECT_TRUE(a.penalty.terms == b.penalty.terms) << i;
    EXPECT_EQ(a.poly.has_value(), b.poly.has_value()) << i;
  }
  EXPECT_TRUE(together.LogicalModelPoly().terms == apart.LogicalModelPoly().terms);
}

TEST(QuadraticModel, PenaltiesMadeSideBySideAreThoseMadeOneByOne) {
  ExpectSideBySidePenaltiesAsOneByOne<Binary>(QuadratizationMethod::ISHIKAWA_KZFD);
  ExpectSideBySidePenaltiesAsOneByOne<Binary>(QuadratizationMethod::SUBSTITUTION);
  ExpectSideBySidePenaltiesAsOneByOne<Ising>(QuadratizationMethod::ISHIKAWA_KZFD);
}

TEST(QuadraticModel, APenaltyFailureIsTheFirstInTermOrder) {
  // A square that overflows, and a constraint without a penalty generator
  // (refused while its variables are numbered), in both orders.
  using C = Constraint<Binary, int>;
  const C fine = Equal(Make<Binary, int>({{{0}, 1}, {{1}, 1}}), 1);
  const C overflows = Equal(Make<Binary, int>({{{2}, 100000}, {{3}, 100000}}), 1);
  C no_generator;
  no_generator.poly = Make<Binary, int>({{{4}, 1}});
  for (bool overflow_first : {true, false}) {
    ConstraintList<Binary, int> list;
    list.emplace_back(fine, 1);
    list.emplace_back(overflow_first ? overflows : no_generator, 1);
    list.emplace_back(fine, 1);
    list.emplace_back(overflow_first ? no_generator : overflows, 1);
    if (overflow_first) {
      EXPECT_THROW((QuadraticModel<Binary, int>(Poly<Binary, int>(), list)), std::overflow_error);
    } else {
      EXPECT_THROW((QuadraticModel<Binary, int>(Poly<Binary, int>(), list)), std::bad_function_call);
    }
    QuadraticModel<Binary, int> m;
    EXPECT_ANY_THROW(m += list);
    EXPECT_TRUE(m.input_constraints.empty());
    EXPECT_EQ(m.NumLogicalVars(), 0u);
  }
}

TEST(QuadraticModel, IntegerOperandsEnterARealModelConverted) {
  QuadraticModel<Binary, double> m;
  const auto c = Equal(Make<Binary, int>({{{0}, 1}, {{1}, 1}}), 1);
  m += ConstraintTerm<Binary, int, int>(c, 3);
  m += c;
  ASSERT_EQ(m.input_constraints.size(), 2u);
  EXPECT_EQ(m.input_constraints[0].second, 3.0);
  EXPECT_EQ(m.input_constraints[1].second, 1.0);
  EXPECT_EQ(ToString(m.Built(0).penalty), ToString(ToReal(QuadraticModel<Binary, int>(c).Built(0).penalty)));

  // model + real operand on an integer model gives a real model; the integer
  // one is unchanged.
  QuadraticModel<Binary, int> im(Make<Binary, int>({{{0, 1, 2}, 2}}));
  const auto sum = im + Equal(Make<Binary, double>({{{3}, 1.0}}), 1.0);
  static_assert(std::is_same_v<std::remove_const_t<decltype(sum)>, QuadraticModel<Binary, double>>);
  EXPECT_EQ(sum.input_constraints.size(), 1u);
  EXPECT_EQ(im.input_constraints.size(), 0u);
  EXPECT_EQ(sum.NumLogicalVars(), im.NumLogicalVars() + 1);
}

// ---- models of other coefficient types ------------------------------------------------

TEST(QuadraticModelConversion, IntegerModelKeepsPenaltiesOverLogicalIndices) {
  // A penalty with encoding variables: outside a model it would be refused.
  QuadraticModel<Ising, int> m(Make<Ising, int>({{{3, 4, 5}, 1}}),
                               constraint::LessEqualByMethod(Make<Ising, int>({{{0}, 1}, {{1}, 1}, {{2}, 1}}), 1, "",
                                                             IntegerEncodingMethod::Default));
  QuadraticModel<Ising, double> copied(m);
  QuadraticModel<Ising, double> moved{QuadraticModel<Ising, int>(m)};
  for (auto* real : {&copied, &moved}) {
    EXPECT_EQ(Mapping(real->quadratizer), Mapping(m.quadratizer));
    EXPECT_EQ(ToString(real->LogicalModelPoly()), ToString(ToReal(m.LogicalModelPoly())));
    EXPECT_EQ(real->input_poly->symbol, 's');
  }
  EXPECT_FALSE(m.Built(0).penalty.empty());  // the source is intact
}

TEST(QuadraticModelConversion, IntermediateModelsNumberAsTheirOwnBuild) {
  // A real matrix with an integer term: the matrix keeps its real cells.
  QuboMatrix<double> q(3);
  q(0, 0) = 0.5;
  const auto c = Equal(Make<Binary, int>({{{1}, 1}, {{5}, 1}}), 1);
  const auto real = RealModelFrom(q, 2.0, ConstraintTerm<Binary, int, int>(c, 4));
  EXPECT_EQ((*real.input_matrix)(0, 0), 0.5);
  EXPECT_EQ(real.constant, 2.0);
  EXPECT_EQ(real.input_constraints[0].second, 4.0);
  EXPECT_EQ(Mapping(real.quadratizer), (std::map<std::uint32_t, std::uint32_t>{{0, 0}, {1, 1}, {2, 2}, {5, 3}}));
  EXPECT_FALSE(real.Built(0).penalty.empty());

  // An integer objective with a real constraint, and a real objective with a
  // bare integer constraint (the mixed model).
  const auto from_int = RealModelFrom(Make<Binary, int>({{{3, 7}, 2}}), Equal(Make<Binary, double>({{{9}, 1.0}}), 1.0));
  EXPECT_EQ(Mapping(from_int.quadratizer), (std::map<std::uint32_t, std::uint32_t>{{3, 0}, {7, 1}, {9, 2}}));
  EXPECT_EQ(ToString(*from_int.logical_poly), "2 q_0 q_1");
  auto mixed = RealModelFrom(Poly<Binary, double>(), c);
  EXPECT_EQ(mixed.input_constraints[0].second, 1.0);
  EXPECT_EQ(ToString(mixed.LogicalModelPoly()), ToString(ToReal(mixed.Built(0).penalty)));
}

TEST(QuadraticModelConversion, MixedModelScalesIntegerPenaltiesByRealMultipliers) {
  QuadraticModel<Binary, double, int, double> m(Make<Binary, double>({{{0, 1}, 0.25}}),
                                                Equal(Make<Binary, int>({{{0}, 1}, {{1}, 1}}), 1));
  m.input_constraints[0].second = 0.5;
  ExpectSameProblem(m);
  EXPECT_EQ(m.LogicalModelPoly().symbol, 'q');

  // A model of one constraint: the objective is empty, the logical model the
  // penalty alone, (q_0 + q_1 - 1)^2 over the renumbered variables.
  QuadraticModel<Binary, double, int, double> only(Equal(Make<Binary, int>({{{4}, 1}, {{6}, 1}}), 1));
  only.EnsureLogicalMatrix();
  EXPECT_EQ(MatrixToString(*only.input_matrix), "[[0, 0],\n [0, 0]]");
  EXPECT_EQ(only.constant, 0.0);
  auto [matrix, constant] = only.LogicalModelMatrix();
  EXPECT_EQ(MatrixToString(matrix), "[[-1, 2],\n [0, -1]]");
  EXPECT_EQ(constant, 1.0);
}

TEST(QuadraticModelJoin, PromotesTheIntegerSide) {
  auto ip = Make<Binary, int>({{{0}, 2}});
  ip.symbol = 'x';
  const auto rc = Equal(Make<Binary, double>({{{1}, 1.0}}), 1.0);
  const auto model = ModelFrom(ip, rc);
  static_assert(std::is_same_v<std::remove_const_t<decltype(model)>, QuadraticModel<Binary, double>>);
  EXPECT_EQ(model.input_poly->symbol, 'q');  // converted, so the default symbol
  EXPECT_EQ(model.input_constraints[0].second, 1.0);

  const auto integer = ModelFrom(QuboMatrix<int>(2), ConstraintList<Binary, int>{{Equal(ip, 2), 5}});
  static_assert(std::is_same_v<std::remove_const_t<decltype(integer)>, QuadraticModel<Binary, int>>);
  EXPECT_EQ(integer.input_constraints[0].second, 5);
  EXPECT_EQ(integer.constant, 0);
}
