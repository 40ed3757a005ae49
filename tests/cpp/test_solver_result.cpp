/*
 * Exercises what happens to solutions after a client has answered: duplicates are merged,
 * infeasible ones filtered out, the rest sorted by energy, and an empty result explains itself.
 * Small helpers build solutions that pair a shared index of variable keys with a list of values,
 * and the tests then compare energies, frequencies and flags in order. Floating-point energies are
 * matched within a tolerance and integer ones exactly. NaN energies and solutions without values
 * get cases of their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "solver/result.hpp"

using namespace libkavit::client;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Position i of the keys names position i of a solution's values, so the order given here matters.
std::shared_ptr<const VariableIndex> Index(std::vector<std::uint64_t> keys) {
  return std::make_shared<const VariableIndex>(std::move(keys));
}

// Builds one solution with the index shared, not copied, so many solutions can refer to the same
// keys.
template <class T>
SolverSolution<T> Sol(std::shared_ptr<const VariableIndex> index, std::vector<int> values, T energy,
                      std::size_t frequency = 1, bool feasible = true) {
  SolverSolution<T> s;
  s.values = VariableValues(std::move(index), std::move(values));
  s.energy = energy;
  s.frequency = frequency;
  s.is_feasible = feasible;
  return s;
}

template <class T>
std::vector<T> Energies(const SolverResult<T>& r) {
  std::vector<T> out;
  for (const auto& s : r.solutions) out.push_back(s.energy);
  return out;
}

}  // namespace

TEST(SolverResultDeduplicate, MergesWithinToleranceIntoTheFirstOccurrence) {
  auto ix = Index({1, 2});
  struct Case {
    std::vector<double> energies;
    std::vector<double> kept;
  };
  // A gap of 5e-11 merges and one of 2e-10 does not. In the third case 0.8e-10 joins 0.0, while
  // 1.6e-10 is too far from 0.0 and stays, although it lies within 0.8e-10 of the dropped one.
  const Case cases[] = {
      {{1.0, 1.0 + 5e-11}, {1.0}},
      {{1.0, 1.0 + 2e-10}, {1.0, 1.0 + 2e-10}},
      // Closeness does not chain: each later solution is compared with the
      // kept one only.
      {{0.0, 0.8e-10, 1.6e-10}, {0.0, 1.6e-10}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    SolverResult<double> r;
    for (double e : c.energies) r.solutions.push_back(Sol<double>(ix, {0, 1}, e, 2));
    r.Deduplicate();
    EXPECT_EQ(Energies(r), c.kept);
    // Every solution starts with frequency 2 and the first kept one absorbs all that merge: three
    // energies with two kept give 2 * (3 - 2 + 1) = 4. The guard avoids indexing an empty result.
    if (!c.energies.empty())
      EXPECT_EQ(r.solutions[0].frequency, 2 * (c.energies.size() - c.kept.size() + 1));
  }
}

TEST(SolverResultDeduplicate, ComparesValueMapsAsSetsAndKeepsFirstOccurrenceOrder) {
  // The same entries in another order are the same solution.
  SolverResult<double> r;
  r.solutions.push_back(Sol<double>(Index({1, 2}), {0, 1}, 3.0, 1, true));
  r.solutions.push_back(Sol<double>(Index({7}), {1}, 1.0));
  // Maps 2 to 1 and 1 to 0, as the first solution does, so it merges across the unrelated one
  // between them and the frequencies add up to 1 + 4 = 5.
  r.solutions.push_back(Sol<double>(Index({2, 1}), {1, 0}, 3.0, 4, false));
  // The extra key 3 makes this a different solution despite the equal energy.
  r.solutions.push_back(Sol<double>(Index({1, 2, 3}), {0, 1, 0}, 3.0));
  r.Deduplicate();
  ASSERT_EQ(r.solutions.size(), 3u);
  EXPECT_EQ(r.solutions[0].frequency, 5u);
  EXPECT_TRUE(r.solutions[0].is_feasible);  // the kept one's flag
  EXPECT_EQ(Energies(r), (std::vector<double>{3.0, 1.0, 3.0}));
}

TEST(SolverResultDeduplicate, NeverMergesSolutionsWithoutValuesAndComparesIntegersExactly) {
  auto ix = Index({0});
  SolverResult<double> empty;
  empty.solutions = {Sol<double>(ix, {}, kNaN), Sol<double>(ix, {}, kNaN)};
  empty.Deduplicate();
  EXPECT_EQ(empty.solutions.size(), 2u);

  // Integer energies are exact 64-bit values: two that agree in their low
  // 32 bits stay apart.
  SolverResult<std::int64_t> ints;
  ints.solutions = {Sol<std::int64_t>(ix, {1}, 5), Sol<std::int64_t>(ix, {1}, 5), Sol<std::int64_t>(ix, {1}, 6),
                    Sol<std::int64_t>(ix, {1}, 5 + (std::int64_t(1) << 32))};
  ints.Deduplicate();
  EXPECT_EQ(Energies(ints), (std::vector<std::int64_t>{5, 6, 5 + (std::int64_t(1) << 32)}));
  EXPECT_EQ(ints.solutions[0].frequency, 2u);
}

TEST(LogicalResultDeduplicate, ComparesValueListsElementByElement) {
  LogicalResult<double> r;
  // The second list equals the first and its energy is 1e-11 away, so the frequencies give 1 + 3 =
  // 4. The others differ in length or in the last element.
  r.solutions = {{{0, 1, 1}, 1.0, 1}, {{0, 1, 1}, 1.0 + 1e-11, 3}, {{0, 1}, 1.0, 1}, {{0, 1, 0}, 1.0, 1}};
  Deduplicate(r);
  ASSERT_EQ(r.solutions.size(), 3u);
  EXPECT_EQ(r.solutions[0].frequency, 4u);
}

TEST(SolverResultFilterAndSort, KeepFeasibleInOrderAndSortNaNLast) {
  auto ix = Index({0});
  SolverResult<double> r;
  // Only the solution with energy -1.0 is infeasible, so four of the five remain.
  r.solutions = {Sol<double>(ix, {1}, 3.0, 1, true), Sol<double>(ix, {0}, -1.0, 1, false),
                 Sol<double>(ix, {}, kNaN, 1, true), Sol<double>(ix, {1}, 2.0, 1, true),
                 Sol<double>(ix, {0}, -5.0, 1, true)};
  r.Filter();
  ASSERT_EQ(r.solutions.size(), 4u);  // the solution without values is feasible
  r.Sort();
  EXPECT_EQ(r.solutions[0].energy, -5.0);
  EXPECT_EQ(r.solutions[1].energy, 2.0);
  EXPECT_EQ(r.solutions[2].energy, 3.0);
  EXPECT_TRUE(std::isnan(r.solutions[3].energy));

  // Many NaNs among numbers: the order stays well defined.
  SolverResult<double> mixed;
  // Every third energy is NaN and the numbers between them descend, so sorting has to reorder
  // them. A plain less-than on NaN is not a strict weak ordering, which std::sort requires.
  for (int i = 0; i < 200; ++i) mixed.solutions.push_back(Sol<double>(ix, {}, i % 3 ? double(100 - i) : kNaN));
  mixed.Sort();
  bool seen_nan = false;
  for (std::size_t i = 0; i + 1 < mixed.solutions.size(); ++i) {
    const double a = mixed.solutions[i].energy, b = mixed.solutions[i + 1].energy;
    // Once one NaN is seen, everything after it must be NaN too; before that, neighbouring numbers
    // must not decrease.
    seen_nan = seen_nan || std::isnan(a);
    if (seen_nan) EXPECT_TRUE(std::isnan(b));
    else if (!std::isnan(b)) EXPECT_LE(a, b);
  }

  // The energy of a solution without values sorts after every exact one.
  using I = std::int64_t;
  SolverResult<I> ints;
  // 4294967294 does not fit in 32 signed bits, so a narrowed comparison could misplace it.
  ints.solutions = {Sol<I>(ix, {}, EmptySolutionEnergy<I>()), Sol<I>(ix, {1}, 4294967294), Sol<I>(ix, {0}, -1)};
  ints.Sort();
  EXPECT_EQ(Energies(ints), (std::vector<I>{-1, 4294967294, std::numeric_limits<I>::max()}));
}

// An empty result says why it is empty: every solution filtered out (and
// how many), or none returned.
TEST(SolverResultFilterAndSort, AnEmptyResultSaysWhetherItsSolutionsWereFilteredOut) {
  auto ix = Index({0});
  SolverResult<double> none;
  EXPECT_EQ(none.EmptyReason(), "the client returned no solution");
  // Filtering a result that was already empty removes nothing, so the reason must not change.
  none.Filter();
  EXPECT_EQ(none.EmptyReason(), "the client returned no solution");
  SolverResult<double> one;
  one.solutions = {Sol<double>(ix, {1}, 3.0, 1, false)};
  one.Filter();
  // A single removed solution has its own singular wording; larger counts are spelled out as a
  // number.
  EXPECT_EQ(one.EmptyReason(),
            "its one solution was filtered out as infeasible; a solver with filter_solution = False keeps them");
  SolverResult<double> three;
  three.solutions = {Sol<double>(ix, {1}, 3.0, 1, false), Sol<double>(ix, {0}, 2.0, 1, false),
                     Sol<double>(ix, {1}, 1.0, 1, false)};
  three.Filter();
  ASSERT_TRUE(three.solutions.empty());
  EXPECT_EQ(three.EmptyReason(),
            "all 3 solutions were filtered out as infeasible; a solver with filter_solution = False keeps them");
}

TEST(VariableValues, LooksUpByUserIndexAndRefusesMissingKeys) {
  // Lookup goes by key, not position: key 4 finds the first value and key 9 the second.
  VariableValues v(Index({4, 9}), {1, 0});
  EXPECT_EQ(v.at(4), 1);
  EXPECT_EQ(v.at(9), 0);
  EXPECT_THROW(v.at(5), std::out_of_range);
  // A default-constructed object has no keys, so lookups must report absence instead of reading a
  // value.
  EXPECT_FALSE(VariableValues().contains(0));
  EXPECT_THROW(VariableValues().at(0), std::out_of_range);
}
