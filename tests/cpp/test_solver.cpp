// The solve sequence shared by every client, driven through a client of the
// tests' own that answers by brute force over the logical form it is sent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/constraint_builders.hpp"
#include "core/model.hpp"
#include "core/poly_eval.hpp"
#include "solver/solver.hpp"
#include "tests/cpp/brute_force.hpp"

using namespace libkavit;
using brute::Make;

namespace {

// Answers with every assignment of the logical variables it is sent (so the
// best answers are known), or with a canned answer when one is set.
struct BruteClient {
  bool report_nan = false;                                    // leave energies to the pipeline
  std::optional<std::vector<client::ClientSolution<double>>> canned;
  std::string last_path;                                      // "matrix" or "poly"
};

}  // namespace

namespace libkavit::client {
template <>
struct Timing<BruteClient, std::nullptr_t> : TimingBase<Timing<BruteClient, std::nullptr_t>> {
  double time_ms = 12.9;
  double AnnealingTimeMs() const { return time_ms; }
};
}  // namespace libkavit::client

namespace libkavit {
template <>
struct PipelineArm<BruteClient> {
  using Result = client::ClientResult<BruteClient>;
  static constexpr std::uint64_t kMaxBits = 12;

  template <class V, class C, class Energy>
  static Result Enumerate(BruteClient& c, std::size_t n, Energy energy) {
    Result r;
    if (c.canned) {
      r.solutions = *c.canned;
      return r;
    }
    for (std::uint64_t bits = 0; bits < (std::uint64_t(1) << n); ++bits) {
      client::ClientSolution<double> s;
      for (std::size_t i = 0; i < n; ++i) s.values.push_back(brute::BitValue<V>((bits >> i) & 1));
      s.energy = c.report_nan ? std::numeric_limits<double>::quiet_NaN() : double(energy(s.values));
      s.frequency = 1;
      r.solutions.push_back(std::move(s));
    }
    return r;
  }
  template <class V, class C>
  static Result SolveMatrix(BruteClient& c, const CoefficientMatrix<V, C>& m, C k) {
    c.last_path = "matrix";
    return Enumerate<V, C>(c, m.size(), [&](const std::vector<int>& x) { return AddCoef(m.Evaluate(x), k); });
  }
  template <class V, class C>
  static Result SolvePoly(BruteClient& c, const Poly<V, C>& p, std::uint64_t n) {
    c.last_path = "poly";
    return Enumerate<V, C>(c, n, [&](const std::vector<int>& x) {
      return DecodeWith(p, [&](std::uint32_t i) { return x[i]; });
    });
  }
  static std::int64_t ExecutionTimeMs(const Result& r) { return pipeline::TruncateToInt64(r.timing.time_ms); }
};
}  // namespace libkavit

namespace {

template <class V, class C>
Constraint<V, C> Equal(const Poly<V, C>& p, C value) {
  return constraint::EqualToImpl(p, value, false, "");
}

// The objective's minimum over assignments of `vars` that satisfy every
// constraint, by brute force.
template <class Model>
double FeasibleMinimum(Model& m, const brute::Vars& vars) {
  using V = typename Model::Variable;
  double best = std::numeric_limits<double>::infinity();
  for (std::uint64_t bits = 0; bits < (std::uint64_t(1) << vars.size()); ++bits) {
    Assignment a;
    for (std::size_t i = 0; i < vars.size(); ++i) a[vars[i]] = brute::BitValue<V>((bits >> i) & 1);
    bool ok = true;
    for (auto& t : m.input_constraints) ok = ok && t.constraint().IsSatisfied(a);
    if (ok) best = std::min(best, double(Decode(m.InputPoly(), a, 0)));
  }
  return best;
}

}  // namespace

TEST(SolverPipeline, BestFeasibleSolutionMatchesBruteForceForEveryFlavour) {
  // A cubic objective (so auxiliary variables appear) under a one-hot style
  // equality on three of its variables.
  auto check = [](auto model, const brute::Vars& vars) {
    Solver<BruteClient> solver;
    auto r = solver.SolveAndFinish(model);
    ASSERT_FALSE(r.solutions.empty());
    EXPECT_DOUBLE_EQ(double(r.solutions[0].energy), FeasibleMinimum(model, vars));
    // Deduplicated over the user's variables: at most one per assignment,
    // every one feasible, sorted, no auxiliary variable in the values.
    std::set<std::vector<int>> seen;
    for (std::size_t i = 0; i < r.solutions.size(); ++i) {
      const auto& s = r.solutions[i];
      EXPECT_TRUE(s.is_feasible);
      ASSERT_EQ(s.values.size(), vars.size());
      std::vector<int> values;
      for (auto v : vars) values.push_back(s.values.at(v));
      EXPECT_TRUE(seen.insert(values).second);
      if (i) {
        EXPECT_LE(r.solutions[i - 1].energy, s.energy);
      }
    }
    // The logical result keeps infeasible solutions and every logical
    // variable.
    ASSERT_TRUE(solver.logical_result);
    EXPECT_EQ(solver.logical_result->solutions[0].values.size(), model.NumLogicalVars());
    EXPECT_EQ(solver.client->last_path, "poly");
  };
  const brute::Vars vars = {1, 4, 6, 9};
  check(QuadraticModel<Binary, double>(Make<Binary, double>({{{1, 4, 6}, -2.0}, {{9}, 1.5}, {{4}, 0.5}, {{}, 3.0}}),
                                       Equal(Make<Binary, double>({{{1}, 1.0}, {{4}, 1.0}, {{9}, 1.0}}), 1.0)),
        vars);
  check(QuadraticModel<Binary, int>(Make<Binary, int>({{{1, 4, 6}, -2}, {{9}, 3}, {{4}, 1}}),
                                    Equal(Make<Binary, int>({{{1}, 1}, {{4}, 1}, {{9}, 1}}), 1)),
        vars);
  check(QuadraticModel<Ising, double>(Make<Ising, double>({{{1, 4, 6}, -2.0}, {{9}, 1.5}, {{4, 9}, 0.5}}),
                                      Equal(Make<Ising, double>({{{1}, 1.0}, {{4}, 1.0}}), 0.0)),
        vars);
  check(QuadraticModel<Ising, int>(Make<Ising, int>({{{1, 4, 6}, -2}, {{9}, 3}, {{4, 9}, 1}}),
                                   Equal(Make<Ising, int>({{{1}, 1}, {{4}, 1}}), 0)),
        vars);
  check(BinaryMixedQuadraticModel(Make<Binary, double>({{{1, 6}, -2.5}, {{9}, 1.5}, {{4}, 0.5}}),
                                  Equal(Make<Binary, int>({{{1}, 1}, {{4}, 1}, {{9}, 1}}), 1)),
        vars);
}

TEST(SolverPipeline, MatrixModelsTakeTheMatrixPathAndMeasureEnergyOnTheirMatrix) {
  QuboMatrix<double> q(3);
  q(0, 0) = -1.0;
  q(0, 1) = 2.0;
  q(1, 2) = -3.0;
  q(2, 2) = 0.5;
  QuadraticModel<Binary, double> m(q, 1.25);
  Solver<BruteClient> solver;
  auto r = solver.SolveAndFinish(m);
  EXPECT_EQ(solver.client->last_path, "matrix");
  // x = (0, 1, 1): -3 + 0.5 + 1.25
  EXPECT_DOUBLE_EQ(r.solutions[0].energy, -1.25);
  EXPECT_EQ(r.solutions.size(), 8u);

  IsingMatrix<int> j(2);
  j(0, 1) = 3;
  j(1, 1) = -1;
  QuadraticModel<Ising, int> mi(j, 7);
  Solver<BruteClient> spin;
  auto ri = spin.SolveAndFinish(mi);
  EXPECT_EQ(ri.solutions[0].energy, 7 - 3 - 1);  // s = (-1, +1)
  EXPECT_EQ(ri.solutions[0].values.at(0), -1);
  EXPECT_EQ(ri.solutions[0].values.at(1), 1);
}

TEST(SolverPipeline, SwitchesOffKeepTheClientsOrderAndEveryDuplicate) {
  // Two assignments of the auxiliary-free objective q0 differ only in q5,
  // which the constraint alone uses; all switches off keeps all of them.
  QuadraticModel<Binary, double> m(Make<Binary, double>({{{0}, 1.0}}),
                                   Equal(Make<Binary, double>({{{5}, 1.0}}), 1.0));
  Solver<BruteClient> solver;
  solver.deduplicate = solver.filter_solution = solver.sort_solution = false;
  auto r = solver.SolveAndFinish(m);
  ASSERT_EQ(r.solutions.size(), 4u);
  EXPECT_FALSE(r.solutions[0].is_feasible);  // q5 = 0 violates q5 == 1
  EXPECT_EQ(r.solutions[0].values.at(0), 0);
  EXPECT_EQ(r.solutions[1].values.at(0), 1);

  solver.filter_solution = true;
  auto filtered = solver.SolveAndFinish(m);
  EXPECT_EQ(filtered.solutions.size(), 2u);
  EXPECT_EQ(solver.logical_result->solutions.size(), 4u);  // never filtered
}

TEST(SolverPipeline, RepairsNaNEnergiesOnTheLogicalFormThatWasSent) {
  QuadraticModel<Binary, double> m(Make<Binary, double>({{{0, 1}, 2.0}, {{1}, -1.0}, {{}, 0.5}}));
  Solver<BruteClient> solver;
  solver.client->report_nan = true;
  solver.sort_solution = false;
  solver.SolveAndFinish(m);
  const auto& logical = solver.logical_result->solutions;
  ASSERT_EQ(logical.size(), 4u);
  EXPECT_DOUBLE_EQ(logical[3].energy, 1.5);  // x = (1, 1)
  EXPECT_TRUE(std::isnan(solver.client_result->solutions[3].energy));

  // No values: NaN stays, the solver solution carries the empty energy and
  // is feasible.
  solver.client->canned = std::vector<client::ClientSolution<double>>{{}};
  (*solver.client->canned)[0].energy = std::numeric_limits<double>::quiet_NaN();
  (*solver.client->canned)[0].frequency = 3;
  auto r = solver.SolveAndFinish(m);
  ASSERT_EQ(r.solutions.size(), 1u);
  EXPECT_TRUE(std::isnan(r.solutions[0].energy));
  EXPECT_TRUE(r.solutions[0].is_feasible);
  EXPECT_EQ(r.solutions[0].frequency, 3u);

  QuadraticModel<Binary, int> mi(Make<Binary, int>({{{0}, 2}}));
  Solver<BruteClient> si;
  si.client->canned = solver.client->canned;
  // Integer energies are 64-bit: the empty energy is the largest of them.
  EXPECT_EQ(si.SolveAndFinish(mi).solutions[0].energy, std::numeric_limits<std::int64_t>::max());
}

// A model whose objective and constraints are constants has one answer,
// the empty assignment: its energy is the constant, exact for integers,
// and its feasibility that of the constant constraints, whether the client
// reports the energy or leaves it to the pipeline, and on the matrix path.
TEST(SolverPipeline, AModelWithoutVariablesIsAnsweredWithItsConstant) {
  auto solve = [](auto model, bool report_nan) {
    Solver<BruteClient> solver;
    solver.client->report_nan = report_nan;
    solver.filter_solution = false;
    auto r = solver.SolveAndFinish(model);
    EXPECT_EQ(model.NumLogicalVars(), 0u);
    EXPECT_EQ(solver.logical_result->solutions.size(), 1u);
    EXPECT_TRUE(solver.logical_result->solutions[0].values.empty());
    return std::pair(r, solver.logical_result->solutions[0].energy);
  };
  for (const bool nan : {false, true}) {
    SCOPED_TRACE(nan ? "energies left to the pipeline" : "energies reported");
    auto [real, real_logical] = solve(QuadraticModel<Binary, double>(Make<Binary, double>({{{}, 5.5}})), nan);
    ASSERT_EQ(real.solutions.size(), 1u);
    EXPECT_EQ(real.solutions[0].energy, 5.5);
    EXPECT_TRUE(real.solutions[0].values.empty());
    EXPECT_TRUE(real.solutions[0].is_feasible);
    EXPECT_EQ(real_logical, 5.5);

    // 2^31 - 1: an integer energy is exact, and never the empty energy.
    auto [large, large_logical] = solve(QuadraticModel<Binary, int>(Make<Binary, int>({{{}, 2147483647}})), nan);
    ASSERT_EQ(large.solutions.size(), 1u);
    EXPECT_EQ(large.solutions[0].energy, std::int64_t(2147483647));
    EXPECT_EQ(large_logical, 2147483647.0);

    // A constant constraint that fails: the objective's energy, infeasible
    // (the penalty, 3 times 2, is in the logical energy only).
    using SpinInt = QuadraticModel<Ising, int>;
    auto [failing, failing_logical] =
        solve(SpinInt(Make<Ising, int>({{{}, -2147483647 - 1}}),
                      SpinInt::Term(constraint::Penalty(Make<Ising, int>({{{}, 3}}), ""), 2)),
              nan);
    ASSERT_EQ(failing.solutions.size(), 1u);
    EXPECT_EQ(failing.solutions[0].energy, std::int64_t(-2147483647) - 1);
    EXPECT_FALSE(failing.solutions[0].is_feasible);
    EXPECT_EQ(failing_logical, -2147483648.0 + 6.0);

    auto [holding, holding_logical] =
        solve(QuadraticModel<Binary, double>(Make<Binary, double>({{{}, -1.25}}),
                                             Equal(Make<Binary, double>({{{}, 3.0}}), 3.0)),
              nan);
    ASSERT_EQ(holding.solutions.size(), 1u);
    EXPECT_EQ(holding.solutions[0].energy, -1.25);
    EXPECT_TRUE(holding.solutions[0].is_feasible);

    auto [matrix, matrix_logical] = solve(QuadraticModel<Ising, int>(IsingMatrix<int>(0), 7), nan);
    ASSERT_EQ(matrix.solutions.size(), 1u);
    EXPECT_EQ(matrix.solutions[0].energy, std::int64_t(7));
    EXPECT_EQ(matrix_logical, 7.0);
  }
  // An empty result of such a model says that the model has no variable.
  Solver<BruteClient> solver;
  solver.client->canned = std::vector<client::ClientSolution<double>>{};
  QuadraticModel<Binary, double> m(Make<Binary, double>({{{}, 5.5}}));
  EXPECT_EQ(solver.SolveAndFinish(m).EmptyReason(), "the client returned no solution for a model without variables");
}

TEST(SolverPipeline, RefusesAnswersShorterThanTheModel) {
  QuadraticModel<Binary, double> m(Make<Binary, double>({{{0, 1}, 2.0}, {{2}, 1.0}}));
  Solver<BruteClient> solver;
  client::ClientSolution<double> s;
  s.values = {0, 1};
  s.energy = 0.0;
  solver.client->canned = std::vector<client::ClientSolution<double>>{s};
  EXPECT_THROW(solver.SolveAndFinish(m), std::runtime_error);
}

TEST(SolverPipeline, RefusesValuesOutsideTheVariableDomain) {
  auto refused = [](auto model, std::vector<int> values) -> std::string {
    Solver<BruteClient> solver;
    client::ClientSolution<double> s;
    s.values = std::move(values);
    solver.client->canned = std::vector<client::ClientSolution<double>>{s};
    try {
      solver.SolveAndFinish(model);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  };
  QuadraticModel<Binary, double> binary(Make<Binary, double>({{{0, 1}, 2.0}}));
  QuadraticModel<Ising, int> spin(Make<Ising, int>({{{0, 1}, 2}}));
  EXPECT_EQ(refused(binary, {0, 7}), "The client returned the value 7 at position 1 of solution 0, outside {0, 1}");
  EXPECT_EQ(refused(binary, {-1, 1}), "The client returned the value -1 at position 0 of solution 0, outside {0, 1}");
  EXPECT_EQ(refused(binary, {1, 0}), "");
  EXPECT_EQ(refused(spin, {0, 1}), "The client returned the value 0 at position 0 of solution 0, outside {-1, +1}");
  EXPECT_EQ(refused(spin, {-1, 1}), "");
  // A client that may find nothing (no arm setting) gives an empty result.
  Solver<BruteClient> solver;
  solver.client->canned = std::vector<client::ClientSolution<double>>{};
  EXPECT_TRUE(solver.SolveAndFinish(binary).solutions.empty());
}

TEST(SolverPipeline, SizeCheckComesFirstAndLeavesEarlierResults) {
  Solver<BruteClient> solver;
  QuadraticModel<Binary, double> small(Make<Binary, double>({{{0}, 1.0}}));
  solver.Solve(small);
  const auto before = solver.client_result;
  Poly<Binary, double> big;
  for (std::uint32_t i = 0; i < 13; ++i) big += Make<Binary, double>({{{i}, 1.0}});
  QuadraticModel<Binary, double> m(big);
  try {
    solver.Solve(m);
    FAIL() << "no size error";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "The problem size is 13 and exceeds the maximum number of bits of 12");
  }
  EXPECT_EQ(solver.client_result, before);
  EXPECT_EQ(solver.ExecutionTimeMs(), 12);

  Poly<Binary, double> exact;
  for (std::uint32_t i = 0; i < 12; ++i) exact += Make<Binary, double>({{{i}, 1.0}});
  QuadraticModel<Binary, double> at_limit(exact);
  EXPECT_NO_THROW(solver.Solve(at_limit));
}

TEST(SolverState, CopiesShareNothingAndResetRestoresDefaults) {
  Solver<BruteClient> a;
  QuadraticModel<Binary, double> m(Make<Binary, double>({{{0}, 1.0}}));
  a.chain_strength = 2.0;
  a.Solve(m);
  Solver<BruteClient> b(a);
  EXPECT_NE(b.client, a.client);
  EXPECT_NE(b.client_result, a.client_result);
  EXPECT_EQ(b.chain_strength, 2.0);
  EXPECT_EQ(b.logical_result->solutions.size(), a.logical_result->solutions.size());

  auto view = a.client;
  BruteClient other;
  other.report_nan = true;
  a.Reset(other);
  EXPECT_EQ(a.client, view);  // same object, new settings
  EXPECT_TRUE(view->report_nan);
  EXPECT_EQ(a.chain_strength, 1.0);
  EXPECT_FALSE(a.client_result);
  EXPECT_EQ(a.ExecutionTimeMs(), -1);
}
