/*
 * Checks that integer penalty arithmetic gives exact coefficients or throws std::overflow_error.
 * Squares that fit are compared with the same square computed in double, while the builders and
 * the subtract, shift and scale helpers are pushed to the edge of int. Two small helpers serve the
 * tests, one to expand a constraint into its penalty and one to compare polynomials.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "core/constraint_builders.hpp"
#include "core/constraint_range.hpp"
#include "core/constraint_square.hpp"
#include "core/penalty_arithmetic.hpp"
#include "core/poly_ops.hpp"
#include "tests/cpp/brute_force.hpp"

using namespace libkavit;
using brute::Make;

namespace {

template <class V, class C>
Poly<V, C> PenaltyOf(const Constraint<V, C>& c) {
  Quadratizer q;
  q.variable_count = 8;
  return c.penalty_func(c.poly, q);
}

// Compares coefficients exactly, with no tolerance. The size check catches terms found only in b,
// which the loop over a would miss.
template <class V>
bool Same(const Poly<V, double>& a, const Poly<V, double>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [t, c] : a.terms)
    if (b.CoefficientOf(t) != c) return false;
  return true;
}

// The integer square equals the real one wherever every coefficient fits,
// including sums whose partial products would not.
TEST(PenaltyArithmetic, IntegerSquareIsExactOrRefused) {
  const int big = 46000;  // big^2 fits, 2 big^2 does not
  const auto p = Make<Binary, int>({{{0}, big}, {{1}, -big}, {{}, 3}});
  EXPECT_THROW(SquareOf(p), std::overflow_error);
  // The largest product here is 2 * 30000^2 = 1.8e9, still below the int limit of 2147483647.
  const auto fits = Make<Binary, int>({{{0}, 30000}, {{1}, -30000}, {{0, 1}, 7}, {{}, 3}});
  EXPECT_TRUE(Same(ToReal(SquareOf(fits)), SquareOf(ToReal(fits))));
  const auto spins = Make<Ising, int>({{{0}, 30000}, {{1}, 30000}, {{}, -5}});
  EXPECT_TRUE(Same(ToReal(SquareOf(spins)), SquareOf(ToReal(spins))));
  // s0^2 + s1^2 fold into one constant that does not fit.
  EXPECT_THROW(SquareOf(Make<Ising, int>({{{0}, 40000}, {{1}, 40000}})), std::overflow_error);
}

TEST(PenaltyArithmetic, BuildersRefuseAPenaltyThatWouldWrap) {
  // 50000^2 is 2.5e9, so even a single squared coefficient overflows.
  const auto p = Make<Binary, int>({{{0}, 50000}, {{1}, 50000}});
  EXPECT_THROW(PenaltyOf(EqualToChecked(p, 50000, "")), std::overflow_error);
  const auto small = Make<Binary, int>({{{0}, 500}, {{1}, 500}});
  // Since x^2 = x for binaries, each linear term is 500^2 - 2 * 500 * 500 = -250000.
  EXPECT_TRUE(Same(ToReal(PenaltyOf(EqualToChecked(small, 500, ""))),
                   Make<Binary, double>({{{0, 1}, 500000}, {{0}, -250000}, {{1}, -250000}, {{}, 250000}})));

  Poly<Binary, int> a = Make<Binary, int>({{{0}, std::numeric_limits<int>::max()}});
  EXPECT_THROW(SubtractPenalty(a, Make<Binary, int>({{{0}, -1}})), std::overflow_error);
  EXPECT_THROW(ShiftedPenalty(Make<Binary, int>({{{}, std::numeric_limits<int>::max()}}), -1), std::overflow_error);
  // The shift is subtracted, so -1 overflows above while 1 gives max - 1.
  EXPECT_EQ(ShiftedPenalty(Make<Binary, int>({{{}, std::numeric_limits<int>::max()}}), 1).Constant(),
            std::numeric_limits<int>::max() - 1);
  EXPECT_THROW(ScaledPenalty(Make<Ising, int>({{{0}, 1 << 30}}), 2), std::overflow_error);
  // Terms that cancel leave the table.
  SubtractPenalty(a, a);
  EXPECT_TRUE(a.empty());
}

}  // namespace
