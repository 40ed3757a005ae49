/*
 * Checks the polynomials that represent an integer range with binary variables or spins. The
 * helpers build a polynomial from a method and its bounds, then read it back as a coefficient list
 * or as the set of values it reaches by brute force. The tests compare these with expected sets
 * and tables, and check through the shared Quadratizer how many indices a call took. That counter
 * must be set before the polynomial is built, since new variables are numbered from it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "core/poly_text.hpp"
#include "core/range_poly.hpp"
#include "tests/cpp/brute_force.hpp"

using namespace libkavit;
using IEM = IntegerEncodingMethod;

namespace {

// The range polynomial of a method, built with a quadratizer at `count`.
template <class C>
Poly<Binary, C> RangeOf(IEM method, int lower, int upper, Quadratizer& q) {
  // The lambda's argument has a deduced type, so the explicit template argument C needs the
  // `.template operator()` form to parse.
  return range_poly::WithEncoding(method, [&](auto encoding) { return encoding.template operator()<C>(lower, upper, q); });
}

// Coefficients of the variables start, start + 1, ... in creation order;
// every variable of r must be one of them and stand alone in its term.
template <class C>
std::vector<long long> CoefficientsFrom(const Poly<Binary, C>& r, std::uint32_t start, std::uint32_t end) {
  std::vector<long long> out;
  std::size_t linear = 0;
  for (const auto& [t, c] : r.terms) {
    EXPECT_LE(t.size(), 1u);
    if (t.size() == 1) ++linear;
  }
  for (std::uint32_t i = start; i < end; ++i)
    out.push_back(static_cast<long long>(r.CoefficientOf(quadratize_detail::SingleTerm(i))));
  // Equal counts rule out both a drawn index that has no term and a linear term whose index lies
  // outside start..end.
  EXPECT_EQ(linear, out.size());
  return out;
}

// The values r takes over all assignments of its variables.
template <class V, class C>
std::set<long long> ValuesOf(const Poly<V, C>& r) {
  // A set keeps one copy of a value reached by several assignments: with coefficients 1, 1 and
  // constant 0, four assignments give {0, 1, 2}.
  std::set<long long> values;
  const brute::Dense d(r);
  std::vector<int> assignment(d.size(), 0);
  brute::ForEachAssignment<V>(assignment, brute::VariablesOf(r),
                              [&](const std::vector<int>& v) { values.insert(static_cast<long long>(d.At(v))); });
  return values;
}

// Both ends are included, but with a step above 1 upper appears only if it lies a whole number of
// steps from lower. The set is empty if lower > upper.
std::set<long long> Interval(long long lower, long long upper, long long step = 1) {
  std::set<long long> s;
  for (long long v = lower; v <= upper; v += step) s.insert(v);
  return s;
}

}  // namespace

template <class C>
class Encoding : public ::testing::Test {};
using Coefficients = ::testing::Types<double, int>;
TYPED_TEST_SUITE(Encoding, Coefficients);

// Every encoding takes exactly the integers of the range, draws consecutive
// fresh indices and puts the bound into the constant.
TYPED_TEST(Encoding, TakesExactlyTheIntegersOfTheRange) {
  for (IEM method : {IEM::Unary, IEM::Binary, IEM::InverseBinary, IEM::Linear, IEM::InverseLinear, IEM::Default,
                     static_cast<IEM>(-3)}) {
    for (int lower : {0, -5, 7}) {
      // Width 0 is the constant case: no variable may be drawn, and the only value is lower.
      for (int width = 0; width <= 12; ++width) {
        Quadratizer q;
        // Starting above zero exposes an encoding that numbers its variables from 0 instead of
        // from the counter.
        q.variable_count = 20;
        const auto r = RangeOf<TypeParam>(method, lower, lower + width, q);
        SCOPED_TRACE(::testing::Message() << "method " << int(method) << " range " << lower << ".." << lower + width);
        EXPECT_EQ(r.symbol, 'q');
        EXPECT_EQ(r.Degree() <= 1, true);
        EXPECT_EQ(ValuesOf(r), Interval(lower, lower + width));
        const brute::Vars vars = brute::VariablesOf(r);
        ASSERT_EQ(vars.size(), q.variable_count - 20);
        for (std::size_t k = 0; k < vars.size(); ++k) EXPECT_EQ(vars[k], 20 + k);
      }
    }
  }
}

struct ShapeCase {
  IEM method;
  int lower, upper;
  std::vector<long long> coefficients;  // in creation order
  long long constant;
};

class EncodingShape : public ::testing::TestWithParam<ShapeCase> {};

// Each case runs with int and with double coefficients, and both must give the same table.
TEST_P(EncodingShape, CreatesTheDocumentedCoefficients) {
  const ShapeCase& c = GetParam();
  for (bool integer : {false, true}) {
    Quadratizer q;
    q.variable_count = 10;
    std::vector<long long> got;
    long long constant;
    if (integer) {
      const auto r = RangeOf<int>(c.method, c.lower, c.upper, q);
      got = CoefficientsFrom(r, 10, q.variable_count);
      constant = r.Constant();
    } else {
      const auto r = RangeOf<double>(c.method, c.lower, c.upper, q);
      got = CoefficientsFrom(r, 10, q.variable_count);
      constant = static_cast<long long>(r.Constant());
    }
    EXPECT_EQ(got, c.coefficients);
    EXPECT_EQ(constant, c.constant);
  }
}

// The absolute coefficients of a row add up to upper - lower. Forward methods start from lower and
// add; inverse ones start from upper and subtract. For Binary on 10..110 the width is 100: the
// powers 1 to 32 cover 63, and the last coefficient takes the remaining 37.
INSTANTIATE_TEST_SUITE_P(
    Tables, EncodingShape,
    ::testing::Values(
        ShapeCase{IEM::Unary, 2, 7, {1, 1, 1, 1, 1}, 2}, ShapeCase{IEM::Unary, -3, 0, {1, 1, 1}, -3},
        ShapeCase{IEM::Unary, 4, 4, {}, 4}, ShapeCase{IEM::Binary, 0, 2, {1, 1}, 0},
        ShapeCase{IEM::Binary, 0, 3, {1, 2}, 0}, ShapeCase{IEM::Binary, 0, 4, {1, 2, 1}, 0},
        ShapeCase{IEM::Binary, 0, 14, {1, 2, 4, 7}, 0}, ShapeCase{IEM::Binary, -3, 2, {1, 2, 2}, -3},
        ShapeCase{IEM::Binary, 10, 110, {1, 2, 4, 8, 16, 32, 37}, 10}, ShapeCase{IEM::Binary, 5, 5, {}, 5},
        ShapeCase{IEM::InverseBinary, 0, 2, {-1, -1}, 2}, ShapeCase{IEM::InverseBinary, -5, -2, {-1, -2}, -2},
        ShapeCase{IEM::InverseBinary, -6, 0, {-1, -2, -3}, 0},
        ShapeCase{IEM::InverseBinary, 10, 110, {-1, -2, -4, -8, -16, -32, -37}, 110},
        ShapeCase{IEM::Linear, 0, 2, {1, 1}, 0}, ShapeCase{IEM::Linear, 10, 13, {1, 1, 1}, 10},
        ShapeCase{IEM::Linear, 0, 4, {1, 1, 2}, 0}, ShapeCase{IEM::Linear, -3, 4, {1, 1, 2, 1, 2}, -3},
        ShapeCase{IEM::Linear, 0, 8, {1, 1, 2, 2, 2}, 0}, ShapeCase{IEM::Linear, 0, 15, {1, 1, 2, 2, 3, 3, 3}, 0},
        ShapeCase{IEM::Linear, 0, 24, {1, 1, 2, 2, 3, 3, 4, 4, 4}, 0},
        ShapeCase{IEM::InverseLinear, 0, 10, {-1, -1, -2, -2, -3, -1}, 10},
        ShapeCase{IEM::InverseLinear, -5, -2, {-1, -1, -1}, -2}, ShapeCase{IEM::Default, 0, 4, {1, 1, 1, 1}, 0},
        ShapeCase{IEM::Default, 0, 5, {1, 2, 2}, 0}, ShapeCase{IEM::Default, -7, -2, {1, 2, 2}, -7},
        ShapeCase{IEM::Default, 0, 8, {1, 2, 4, 1}, 0}));

TEST(Encoding, WidestRangesStayWithin32Bits) {
  Quadratizer q;
  // The width is 2^31 - 1, the sum of the powers 2^0 to 2^30, so 31 variables suffice and the last
  // coefficient is 2^30.
  const auto binary = RangeOf<int>(IEM::Binary, 0, 2147483647, q);
  EXPECT_EQ(q.variable_count, 31u);
  EXPECT_EQ(binary.CoefficientOf(quadratize_detail::SingleTerm(30)), 1073741824);

  Quadratizer l;
  // The coefficients 1, 1, 2, 2, ... up to a single k add up to k * k. Here k = 46340 gives
  // 2147395600 and leaves 88047, more than k, so it is split into 44023 and 44024. That makes 2 *
  // 46339 + 1 + 2 = 92681 variables.
  const auto linear = RangeOf<int>(IEM::Linear, 0, 2147483647, l);
  ASSERT_EQ(l.variable_count, 92681u);
  EXPECT_EQ(linear.CoefficientOf(quadratize_detail::SingleTerm(92678)), 46340);
  EXPECT_EQ(linear.CoefficientOf(quadratize_detail::SingleTerm(92679)), 44023);
  EXPECT_EQ(linear.CoefficientOf(quadratize_detail::SingleTerm(92680)), 44024);

  Quadratizer i;
  // The lower bound is written as a difference because 2147483648 does not fit in an int. The
  // width is again 2147483647, hence the same variable count.
  const auto inverse = RangeOf<double>(IEM::InverseLinear, -2147483647 - 1, -1, i);
  EXPECT_EQ(i.variable_count, 92681u);
  EXPECT_EQ(inverse.Constant(), -1.0);
}

// Both counters start at 3, so the two polynomials share their indices and the opposite
// coefficients cancel. Only lower + upper = -4 + (-4 + width) remains, and the text must show no
// leftover zero terms.
TEST(Encoding, InverseFormsMirrorTheForwardOnes) {
  for (auto [forward, inverse] : {std::pair{IEM::Binary, IEM::InverseBinary}, std::pair{IEM::Linear, IEM::InverseLinear}}) {
    for (int width = 1; width <= 30; ++width) {
      Quadratizer a, b;
      a.variable_count = b.variable_count = 3;
      auto sum = RangeOf<double>(forward, -4, -4 + width, a);
      sum += RangeOf<double>(inverse, -4, -4 + width, b);
      EXPECT_EQ(a.variable_count, b.variable_count);
      EXPECT_EQ(ToString(sum), std::to_string(-8 + width));
    }
  }
}

TEST(Encoding, AutomaticChoiceDependsOnTheWidthOnly) {
  struct Case {
    int width;
    std::uint32_t variables;
  };
  // Up to width 4 there is one variable per unit; from 5 on the count follows the binary form, so
  // it drops from 4 to 3. Width 65536 needs 17 because 16 powers of two reach only 65535.
  for (Case c : {Case{2, 2}, Case{3, 3}, Case{4, 4}, Case{5, 3}, Case{7, 3}, Case{8, 4}, Case{16, 5}, Case{100, 7},
                 Case{65536, 17}}) {
    for (int lower : {0, -100, 1000}) {
      Quadratizer q;
      RangeOf<int>(IEM::Default, lower, lower + c.width, q);
      EXPECT_EQ(q.variable_count, c.variables) << "width " << c.width;
    }
  }
}

TEST(Encoding, EachCallDrawsFreshVariables) {
  Quadratizer q;
  const auto first = RangeOf<double>(IEM::Linear, 0, 7, q);
  const auto second = RangeOf<double>(IEM::Linear, 0, 7, q);
  // Width 7 takes five variables (1, 1, 2, 1, 2), so the second call must begin at index 5 and
  // leave the counter at 10.
  EXPECT_EQ(q.variable_count, 10u);
  EXPECT_EQ(brute::VariablesOf(second).front(), 5u);
  EXPECT_EQ(first.size(), second.size());
}

TEST(SpinRange, TakesEveryOtherEvenValueWithUnitSpins) {
  struct Case {
    int first, last;
    std::uint32_t count;
    const char* text;
    std::uint32_t after;
  };
  // A spin is -1 or 1, so flipping one moves the value by 2, and the constant is the midpoint:
  // -6..2 needs four spins around -2. Odd ends shrink inwards to even values, so -5..3 becomes
  // -4..2, three spins around -1. Equal ends draw no spin.
  for (Case c : {Case{-6, 2, 7, "s_7 + s_8 + s_9 + s_10 - 2", 11}, Case{-2, 2, 100, "s_100 + s_101", 102},
                 Case{4, 4, 3, "4", 3}, Case{0, 2, 5, "s_5 + 1", 6}, Case{-5, 3, 0, "s_0 + s_1 + s_2 - 1", 3}}) {
    Quadratizer q;
    q.variable_count = c.count;
    const auto r = range_poly::MakeSpinRangePoly<int>(c.first, c.last, q);
    EXPECT_EQ(ToString(r), c.text);
    EXPECT_EQ(q.variable_count, c.after);
  }
  Quadratizer q;
  EXPECT_EQ(ValuesOf(range_poly::MakeSpinRangePoly<double>(0, 20, q)), Interval(0, 20, 2));
}
