/*
 * Checks conditions, constraints and the penalty polynomials built from them, first against exact
 * texts and error messages, then by enumeration. The helpers build sums of unit variables, run a
 * constraint's penalty_func on its own polynomial and print the result. Such a call needs the
 * Quadratizer's variable_count set to the first unused index beforehand, because slack and
 * reduction variables are numbered from there. The last typed test takes random polynomials and
 * compares the penalty's minimum over those extra variables with whether the assignment meets the
 * constraint.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/constraint.hpp"
#include "core/constraint_builders.hpp"
#include "core/constraint_range.hpp"
#include "core/poly_eval.hpp"
#include "core/poly_text.hpp"
#include "tests/cpp/brute_force.hpp"

using namespace libkavit;
using brute::Make;
using brute::Vars;
using IEM = IntegerEncodingMethod;

namespace {

// Every ordered or equality comparison with NaN is false, so it shows whether a check refuses bad
// input or lets it slip through.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each variable has coefficient 1, so the values run from 0 to n for binary variables and from -n
// to n for spins. With n = 3 that is 0..3 or -3..3, the ranges many expected results below rest
// on.
template <class V, class C>
Poly<V, C> SumOfVariables(std::uint32_t n) {
  Poly<V, C> p;
  for (std::uint32_t i = 0; i < n; ++i) p.AddTerm(quadratize_detail::SingleTerm(i), C(1));
  return p;
}

// Uses a new Quadratizer each time, so added variables start at `count` and the expected texts
// stay the same from call to call. `count` must be above every index in the polynomial, or an
// added variable would coincide with one of its own.
template <class V, class C>
Poly<V, C> PenaltyOf(const Constraint<V, C>& c, std::uint32_t count, QuadratizationMethod m = QuadratizationMethod::DEFAULT) {
  Quadratizer q(m);
  q.variable_count = count;
  return c.penalty_func(c.poly, q);
}

template <class V, class C>
std::string PenaltyText(const Constraint<V, C>& c, std::uint32_t count) {
  return ToString(PenaltyOf(c, count));
}

// x has the constraint's value type, which for int coefficients is wider than v, so sums beyond 32
// bits can be tested.
template <class C>
bool Holds(int kind, C v, ConstraintValue<C> x) {
  return Condition<C>{kind, v}.EvalFuncDetector()(x);
}

template <class V, class C>
std::string Text(int kind, C v, const Poly<V, C>& p) {
  return Condition<C>{kind, v}.template StrFuncDetector<Poly<V, C>>()(p);
}

// Runs f and returns the message of the invalid_argument it throws.
template <class F>
std::string InvalidArgument(F&& f) {
  // Only invalid_argument is caught. Another exception type escapes and fails the test, and a call
  // that succeeds gives a marker text that no expected message equals.
  try {
    f();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

}  // namespace

// ---- conditions ------------------------------------------------------------

TEST(Condition, RealTestsAllowTheTolerance) {
  // Kinds 0 to 4 are ==, <=, >=, < and >; the other numbers tried, 7 and -1, act as ==. The cases
  // place the tolerance between 5e-11 and 2e-10. It loosens ==, <= and >= but tightens the strict
  // tests: 0.99999999995 counts as equal to 1, so it isn't less than 1.
  struct Case {
    int kind;
    double v, x;
    bool holds;
  };
  for (Case c : {Case{0, 1, 1 + 1e-11, true}, Case{0, 1, 1 + 2e-10, false}, Case{1, 1, 1.00000000005, true},
                 Case{1, 1, 1.0000000002, false}, Case{2, 1, 0.99999999995, true}, Case{2, 1, 0.9999999998, false},
                 Case{3, 1, 0.99999999995, false}, Case{3, 1, 0.9999999998, true}, Case{4, 0, 5e-11, false},
                 Case{4, 0, 2e-10, true}, Case{7, 1, 1 + 1e-11, true}, Case{-1, 1, 2, false}}) {
    EXPECT_EQ(Holds(c.kind, c.v, c.x), c.holds) << c.kind << " " << c.x;
  }
  // NaN must fail each kind, including those that fall back to equality.
  for (int kind = 0; kind < 8; ++kind) EXPECT_FALSE(Holds(kind, 0.0, kNaN));
}

TEST(Condition, IntegerTestsAreExactAndWide) {
  struct Case {
    int kind, v;
    std::int64_t x;
    bool holds;
  };
  const int min = std::numeric_limits<int>::min();
  // Integers get no tolerance, so -1 < 0 holds and 0 < 0 doesn't. The extremes catch 32-bit
  // arithmetic: 3221225472 wrapped to 32 bits is -1073741824, which would wrongly pass <=
  // 2147483647, and comparing 0 with the smallest int by subtraction would overflow.
  for (Case c : {Case{2, 3, 3, true}, Case{2, 3, 2, false}, Case{3, 0, -1, true}, Case{3, 0, 0, false},
                 Case{4, 0, 0, false}, Case{0, min, 0, false}, Case{0, min, min, true}, Case{9, 4, 4, true},
                 Case{1, 2147483647, 3221225472LL, false}, Case{2, 2147483647, 3221225472LL, true}}) {
    EXPECT_EQ(Holds(c.kind, c.v, c.x), c.holds) << c.kind << " " << c.x;
  }
}

TEST(Condition, TextsFollowTheKind) {
  // Real bounds print with six significant digits, so 1234567 becomes 1.23457e+06 and 2.0 becomes
  // 2. An unlisted kind such as 7 prints as ==, in line with how it tests.
  const auto p = SumOfVariables<Binary, double>(2);
  EXPECT_EQ(Text(1, 2.0, p), "q_0 + q_1 <= 2");
  EXPECT_EQ(Text(1, 0.5, p), "q_0 + q_1 <= 0.5");
  EXPECT_EQ(Text(3, 2.0, p), "q_0 + q_1 < 2");
  EXPECT_EQ(Text(4, 1234567.0, p), "q_0 + q_1 > 1.23457e+06");
  EXPECT_EQ(Text(7, 1.0, p), "q_0 + q_1 == 1");
  const auto s = SumOfVariables<Ising, int>(2);
  EXPECT_EQ(Text(2, -3, s), "s_0 + s_1 >= -3");
}

TEST(Condition, KeywordsGiveAtMostOneCondition) {
  using O = std::optional<double>;
  // The arguments stand in the order eq, le, ge, lt, gt. No bound at all is allowed and means no
  // condition.
  EXPECT_FALSE(ConditionFromKeywords<double>({}, {}, {}, {}, {}).has_value());
  const auto lt = ConditionFromKeywords<double>({}, {}, {}, O(5.0), {});
  ASSERT_TRUE(lt.has_value());
  EXPECT_EQ(lt->kind, 3);
  EXPECT_EQ(lt->value, 5.0);
  EXPECT_EQ(InvalidArgument([] { ConditionFromKeywords<double>(O(1.0), O(2.0), {}, {}, {}); }),
            "only one of eq, le, ge, lt and gt may be given");
  // A bound counts as given by being present, not by being nonzero: ge = 0 together with gt = 1 is
  // refused.
  EXPECT_THROW(ConditionFromKeywords<int>({}, {}, 0, {}, 1), std::invalid_argument);
}

// ---- the constraint value --------------------------------------------------

TEST(Constraint, DefaultReadsAsEqualToZero) {
  // A default constraint can be printed and tested, but it holds no penalty function, so asking
  // for the penalty throws bad_function_call.
  Constraint<Binary, double> c;
  EXPECT_EQ(c.ToString(), "0 == 0");
  EXPECT_TRUE(c.IsSatisfied(std::vector<std::int32_t>{}));
  EXPECT_THROW(PenaltyOf(c, 0), std::bad_function_call);
  Constraint<Ising, int> s;
  EXPECT_EQ(s.poly.symbol, 's');
  EXPECT_TRUE(s.IsSatisfied(std::unordered_map<std::uint32_t, std::int32_t>{}));
}

TEST(Constraint, EvaluatesAssignmentsOfEveryForm) {
  // The constraint is 2 q_0 q_3 + 3 q_1 == 5. A vector must reach index 3, though variable 2 isn't
  // used: three entries are too few, and a fifth is ignored. {1,1,1,1} gives 2 + 3 = 5, while
  // {0,1,1,1} gives 3.
  auto c = constraint::Penalty(Make<Binary, int>({{{0, 3}, 2}, {{1}, 3}}), Condition<int>{0, 5}, "");
  EXPECT_THROW(c.IsSatisfied(std::vector<std::int32_t>{1, 1, 1}), std::out_of_range);
  EXPECT_TRUE(c.IsSatisfied(std::vector<std::int32_t>{1, 1, 1, 1, 9}));
  EXPECT_FALSE(c.IsSatisfied(std::vector<std::int32_t>{0, 1, 1, 1}));
  // A map needs entries just for variables 0, 1 and 3; the extra key 7 does no harm.
  EXPECT_TRUE(c.IsSatisfied(std::map<std::uint32_t, std::int32_t>{{0, 1}, {1, 1}, {3, 1}, {7, 5}}));
  try {
    // Variables 0 and 3 are both missing here, and the message names variable 0.
    c.IsSatisfied(Assignment{{1, 1}});
    ADD_FAILURE();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "unordered_map::at: key not found: variable 0 has no value");
  }
  std::vector<std::uint32_t> asked;
  EXPECT_TRUE(c.IsSatisfied([&](std::uint32_t i) {
    asked.push_back(i);
    return 1;
  }));
  // The callable is asked once for each variable that occurs. The test fixes the number of
  // questions, not their order.
  EXPECT_EQ(asked.size(), 3u);
}

TEST(Constraint, IntegerValuesAreSummedIn64Bits) {
  // 3 * 2^30 does not fit 32 bits; wrapped it would read as negative.
  auto c = constraint::Penalty(Make<Binary, int>({{{0}, 1 << 30}, {{1}, 1 << 30}, {{2}, 1 << 30}}),
                               Condition<int>{2, 2147483647}, "");
  // The sum is 3221225472, above the bound; with one variable set it is 1073741824, below it.
  EXPECT_TRUE(c.IsSatisfied(std::vector<std::int32_t>{1, 1, 1}));
  EXPECT_FALSE(c.IsSatisfied(std::vector<std::int32_t>{1, 0, 0}));
}

TEST(Constraint, TextStartsWithTheLabel) {
  // The label is followed by a colon and a space. An empty label leaves out both, as the streamed
  // constraint below shows.
  auto c = EqualToChecked(SumOfVariables<Binary, double>(2), 1.0, "c1");
  EXPECT_EQ(c.ToString(), "c1: q_0 + q_1 == 1");
  auto copy = c;
  EXPECT_EQ(copy.ToString(), c.ToString());
  std::ostringstream os;
  os << EqualToChecked(SumOfVariables<Binary, double>(2), 1.0, "");
  EXPECT_EQ(os.str(), "q_0 + q_1 == 1");
}

// Converting an int constraint to double keeps label, condition, test and penalty, but the
// polynomial's symbol goes back to the default: 'x' in the source becomes 'q' in the twin.
TEST(Constraint, RealTwinOfAnIntegerConstraint) {
  auto source = EqualToChecked(SumOfVariables<Binary, int>(2), 1, "c1");
  source.poly.symbol = 'x';
  const Constraint<Binary, double> twin(source);
  EXPECT_EQ(twin.label, "c1");
  EXPECT_EQ(twin.poly.symbol, 'q');
  EXPECT_EQ(twin.ToString(), "c1: q_0 + q_1 == 1");
  ASSERT_TRUE(twin.condition.has_value());
  EXPECT_EQ(twin.condition->value, 1.0);
  EXPECT_EQ(PenaltyText(twin, 2), "2 q_0 q_1 - q_0 - q_1 + 1");
  // Values are truncated toward zero before the integer test.
  auto three = EqualToChecked(SumOfVariables<Binary, int>(3), 2, "");
  const Constraint<Binary, double> t3(three);
  EXPECT_TRUE(t3.eval_func(2.9));
  EXPECT_FALSE(t3.eval_func(1.9));
  // NaN has no integer value, and converting it to an integer is undefined in C++, so it must be
  // refused before the truncation.
  EXPECT_FALSE(t3.eval_func(kNaN));
  // A default integer constraint converts; its penalty cannot be made.
  const Constraint<Ising, double> empty{Constraint<Ising, int>()};
  EXPECT_THROW(PenaltyOf(empty, 0), std::bad_function_call);
}

// ---- plain penalties ---------------------------------------------------------

TEST(Penalty, IsThePolynomialItself) {
  auto empty = constraint::Penalty(Poly<Binary, double>(), "");
  EXPECT_EQ(empty.ToString(), "0 == 0");
  EXPECT_TRUE(PenaltyOf(empty, 0).empty());

  // The constant 2 can't equal 0, so no assignment satisfies the constraint and its penalty stays
  // 2.
  auto two = constraint::Penalty(Poly<Ising, int>(2), "");
  EXPECT_EQ(two.ToString(), "2 == 0");
  EXPECT_FALSE(two.IsSatisfied(std::vector<std::int32_t>{}));
  EXPECT_EQ(PenaltyText(two, 0), "2");

  auto cubic = constraint::Penalty(Make<Binary, int>({{{0, 1, 2}, 2}}), "");
  EXPECT_EQ(cubic.poly.Degree(), 3);
  // The product of three variables is reduced to degree two at the cost of one added variable. It
  // gets index 3, which raises the count from 3 to 4.
  Quadratizer q;
  q.variable_count = 3;
  EXPECT_EQ(cubic.penalty_func(cubic.poly, q).Degree(), 2);
  EXPECT_EQ(q.variable_count, 4u);

  // A condition changes the text and the test, not the penalty.
  auto le = constraint::Penalty(SumOfVariables<Binary, double>(2), Condition<double>{1, 3}, "");
  EXPECT_EQ(le.ToString(), "q_0 + q_1 <= 3");
  EXPECT_TRUE(le.eval_func(3 + 1e-11));
  EXPECT_EQ(PenaltyText(le, 2), "q_0 + q_1");
  // Kind 0 with value 0 reads and tests like no condition at all.
  auto eq0 = constraint::Penalty(SumOfVariables<Binary, double>(2), Condition<double>{0, 0}, "");
  EXPECT_EQ(eq0.ToString(), constraint::Penalty(SumOfVariables<Binary, double>(2), "").ToString());
  // The condition is still stored, so code that looks at the field can tell the two constraints
  // apart.
  EXPECT_TRUE(eq0.condition.has_value());

  EXPECT_EQ(InvalidArgument([] { constraint::Penalty(Poly<Ising, double>(), Condition<double>{1, kNaN}, ""); }),
            "the bound of a condition must not be NaN");
}

// ---- equality -----------------------------------------------------------------

TEST(EqualTo, LinearAtTheLowerBoundSquaredElsewhere) {
  // At the polynomial's lower bound the difference p - value can't be negative, so it serves as
  // the penalty without squaring. Elsewhere the difference can take either sign and is squared.
  struct Case {
    double value;
    const char* penalty;
  };
  const auto p = SumOfVariables<Binary, double>(2);
  // Binary variables satisfy q * q = q. For value 1, (q_0 + q_1 - 1)^2 has linear terms 1 - 2 = -1
  // and constant 1. For 0.5 the linear terms cancel and 0.25 remains: a value within the bounds is
  // accepted even when no assignment reaches it, and the penalty then never gets to 0.
  for (Case c : {Case{1, "2 q_0 q_1 - q_0 - q_1 + 1"}, Case{0, "q_0 + q_1"}, Case{2, "2 q_0 q_1 - 3 q_0 - 3 q_1 + 4"},
                 Case{0.5, "2 q_0 q_1 + 0.25"}}) {
    EXPECT_EQ(PenaltyText(EqualToChecked(p, c.value, ""), 2), c.penalty) << c.value;
  }
  // The lower bound of q_0 - 2 q_1 + 5 is 3, reached at q_0 = 0 and q_1 = 1, so the penalty is the
  // polynomial minus 3.
  EXPECT_EQ(PenaltyText(EqualToChecked(Make<Binary, int>({{{0}, 1}, {{1}, -2}, {{}, 5}}), 3, ""), 2), "q_0 - 2 q_1 + 2");
  EXPECT_EQ(PenaltyText(EqualToChecked(Poly<Binary, int>(7), 7, ""), 0), "0");
  EXPECT_EQ(PenaltyText(EqualToChecked(Poly<Ising, double>(), 0.0, ""), 0), "0");
  // Spin bounds: s_0 at -1 is linear, at +1 squared.
  EXPECT_EQ(PenaltyText(EqualToChecked(SumOfVariables<Ising, int>(1), -1, ""), 1), "s_0 + 1");
  // A spin squared is 1, so (s_0 - 1)^2 becomes 1 - 2 s_0 + 1.
  EXPECT_EQ(PenaltyText(EqualToChecked(SumOfVariables<Ising, int>(1), 1, ""), 1), "- 2 s_0 + 2");
  EXPECT_EQ(PenaltyText(EqualToChecked(SumOfVariables<Ising, double>(2), 1.0, ""), 2), "2 s_0 s_1 - 2 s_0 - 2 s_1 + 3");
}

TEST(EqualTo, RejectsValuesOutsideTheBounds) {
  // The value and the polynomial's range follow the text.
  const std::string kRange = "second argument must be in expected range";
  // The polynomial runs from 0 to 2. Values on either side are refused, and so is NaN, which a
  // plain "less than" or "greater than" check would let through.
  const auto p = SumOfVariables<Binary, double>(2);
  EXPECT_EQ(InvalidArgument([&] { EqualToChecked(p, 3.0, ""); }), kRange + " (value 3, range 0 to 2)");
  EXPECT_EQ(InvalidArgument([&] { EqualToChecked(p, -1.5, ""); }), kRange + " (value -1.5, range 0 to 2)");
  EXPECT_EQ(InvalidArgument([&] { EqualToChecked(p, kNaN, ""); }), kRange + " (value nan, range 0 to 2)");
  EXPECT_EQ(InvalidArgument([] { EqualToChecked(Poly<Binary, int>(), 1, ""); }),
            kRange + " (value 1, range 0 to 0)");  // one_hot of nothing
  EXPECT_EQ(InvalidArgument([] { EqualToChecked(SumOfVariables<Ising, int>(1), 2, ""); }),
            kRange + " (value 2, range -1 to 1)");
}

// ---- range constraints: checks and cases ---------------------------------------

template <class P>
class RangeConstraint : public ::testing::Test {};
using Flavours =
    ::testing::Types<Poly<Binary, double>, Poly<Binary, int>, Poly<Ising, double>, Poly<Ising, int>>;
// Each TYPED_TEST below runs once for each of these four polynomial types.
TYPED_TEST_SUITE(RangeConstraint, Flavours);

TYPED_TEST(RangeConstraint, RejectsRequestsOutsideThePolynomialsBounds) {
  using V = typename TypeParam::Variable;
  using C = typename TypeParam::Coefficient;
  // Bounds 0..3 (binary) or -3..3 (spin).
  const auto p = SumOfVariables<V, C>(3);
  // The sum's maximum is 3 in both cases; its minimum depends on the variable type.
  const int min = kIsBinary<V> ? 0 : -3;
  auto le = [&](int v) { return InvalidArgument([&] { constraint::LessEqualByMethod(p, v, "", IEM::Default); }); };
  auto ge = [&](int v) { return InvalidArgument([&] { constraint::GreaterEqualByMethod(p, v, "", IEM::Default); }); };
  auto clamp = [&](int lo, int hi) {
    return InvalidArgument([&] { constraint::ClampByMethod(p, lo, hi, "", IEM::Default); });
  };
  // The refused bound and the end of the range it passes follow each text.
  const std::string below_min = " (bound " + std::to_string(min - 1) + ", minimum " + std::to_string(min) + ")";
  EXPECT_EQ(le(min - 1), "second argument must NOT be less than expected minimum value" + below_min);
  EXPECT_EQ(ge(4), "second argument must NOT be greater than expected maximum value (bound 4, maximum 3)");
  EXPECT_EQ(clamp(2, 1), "third argument must NOT be less than second one (lower 2, upper 1)");
  // This request is reversed and also starts above the maximum of 3. The reversed order is what
  // gets reported, so that check comes first.
  EXPECT_EQ(clamp(5, 4), "third argument must NOT be less than second one (lower 5, upper 4)");
  EXPECT_EQ(clamp(min - 5, min - 1), "third argument must NOT be less than expected minimum value" + below_min);
  EXPECT_EQ(clamp(4, 6), "second argument must NOT be greater than expected maximum value (bound 4, maximum 3)");
  // Bounds equal to the minimum or maximum are still accepted, as they leave one reachable value.
  EXPECT_EQ(le(min), "(nothing thrown)");
  EXPECT_EQ(ge(3), "(nothing thrown)");
}

TYPED_TEST(RangeConstraint, PicksTheCaseFromTheNarrowedRange) {
  using V = typename TypeParam::Variable;
  using C = typename TypeParam::Coefficient;
  const auto p = SumOfVariables<V, C>(3);
  const int min = kIsBinary<V> ? 0 : -3, max = 3;
  struct Expect {
    std::optional<int> kind, value;
  };
  // Compares the stored condition with the expected one. An empty Expect means that the constraint
  // must hold no condition.
  auto check = [](const Constraint<V, C>& c, Expect e) {
    EXPECT_EQ(c.condition.has_value(), e.kind.has_value());
    if (c.condition && e.kind) {
      EXPECT_EQ(c.condition->kind, *e.kind);
      EXPECT_EQ(c.condition->value, C(*e.value));
    }
  };
  // The case must depend on the bounds alone, so every encoding number in the loop has to give the
  // same condition.
  for (int m = 0; m <= 6; ++m) {
    const auto method = static_cast<IEM>(m);
    // A bound above the maximum excludes nothing. The penalty is empty and the test accepts any
    // value, even -1000, which the polynomial can't take, but the text still shows the bound 5
    // that was asked for.
    const auto trivial = constraint::LessEqualByMethod(p, max + 2, "", method);
    check(trivial, {});
    EXPECT_TRUE(PenaltyOf(trivial, 3).empty());
    EXPECT_TRUE(trivial.eval_func(-1000));
    EXPECT_EQ(trivial.ToString(), ToString(p) + " <= 5");
    // At most the minimum leaves just the minimum, so the inequality is stored as an equality. The
    // same happens below for at least the maximum.
    check(constraint::LessEqualByMethod(p, min, "", method), {condition_kind::kEqual, min});
    check(constraint::LessEqualByMethod(p, max - 1, "", method), {condition_kind::kLessEqual, max - 1});
    check(constraint::GreaterEqualByMethod(p, max, "", method), {condition_kind::kEqual, max});
    check(constraint::GreaterEqualByMethod(p, min + 1, "", method), {condition_kind::kGreaterEqual, min + 1});
    // One comparison can't express two limits, so a true range stores no condition and relies on
    // its own test and text.
    const auto two_sided = constraint::ClampByMethod(p, min + 1, max - 1, "r", method);
    check(two_sided, {});
    EXPECT_EQ(two_sided.ToString(), "r: " + std::to_string(min + 1) + " <= " + ToString(p) + " <= " + std::to_string(max - 1));
    // Both limits lie outside the polynomial's range, so narrowing leaves nothing to enforce.
    check(constraint::ClampByMethod(p, min - 4, max + 4, "", method), {});
    // Equal bounds at the polynomial's minimum: an equality, printed as a range.
    const auto at_min = constraint::ClampByMethod(p, min, min, "", method);
    check(at_min, {condition_kind::kEqual, min});
    EXPECT_EQ(at_min.ToString(), std::to_string(min) + " <= " + ToString(p) + " <= " + std::to_string(min));
  }
}

TEST(RangeConstraint, BinaryPenaltiesOfEachCase) {
  // f counts the set variables among three, so it takes the values 0 to 3.
  const auto f = SumOfVariables<Binary, int>(3);
  auto text = [&](const Constraint<Binary, int>& c) { return PenaltyText(c, 3); };
  EXPECT_EQ(text(constraint::LessEqualByMethod(f, 3, "", IEM::Unary)), "0");
  EXPECT_EQ(text(constraint::LessEqualByMethod(f, 0, "", IEM::Unary)), "q_0 + q_1 + q_2");
  // Only f = 3 is left, so the penalty is (f - 3)^2. With q * q = q each linear coefficient is 1 -
  // 6 = -5, and the constant is 9.
  EXPECT_EQ(text(constraint::GreaterEqualByMethod(f, 3, "", IEM::Unary)),
            "2 q_0 q_1 + 2 q_0 q_2 + 2 q_1 q_2 - 5 q_0 - 5 q_1 - 5 q_2 + 9");
  // With two neighbouring values allowed, 0 and 1, the penalty is f (f - 1). It is zero at both,
  // positive at other integers and needs no slack variable.
  EXPECT_EQ(text(constraint::LessEqualByMethod(f, 1, "", IEM::Unary)), "2 q_0 q_1 + 2 q_0 q_2 + 2 q_1 q_2");
  // The same product for 1 and 2 is (f - 1)(f - 2), with linear coefficients 1 - 3 = -2 and
  // constant 2.
  EXPECT_EQ(text(constraint::ClampByMethod(f, 1, 2, "", IEM::Unary)),
            "2 q_0 q_1 + 2 q_0 q_2 + 2 q_1 q_2 - 2 q_0 - 2 q_1 - 2 q_2 + 2");
  // Three allowed values need slack. The penalty is (f - q_3 - q_4)^2, and the two unary variables
  // can add up to 0, 1 or 2, so f = 3 leaves at least 1.
  EXPECT_EQ(text(constraint::LessEqualByMethod(f, 2, "", IEM::Unary)),
            "2 q_0 q_1 + 2 q_0 q_2 - 2 q_0 q_3 - 2 q_0 q_4 + 2 q_1 q_2 - 2 q_1 q_3 - 2 q_1 q_4 - 2 q_2 q_3 - 2 q_2 q_4 + "
            "2 q_3 q_4 + q_0 + q_1 + q_2 + q_3 + q_4");
  // The inverse binary encoding counts down from the bound.
  EXPECT_EQ(PenaltyText(constraint::LessEqualByMethod(SumOfVariables<Binary, double>(4), 3, "", IEM::InverseBinary), 4),
            "2 q_0 q_1 + 2 q_0 q_2 + 2 q_0 q_3 + 2 q_0 q_4 + 4 q_0 q_5 + 2 q_1 q_2 + 2 q_1 q_3 + 2 q_1 q_4 + 4 q_1 q_5 + "
            "2 q_2 q_3 + 2 q_2 q_4 + 4 q_2 q_5 + 2 q_3 q_4 + 4 q_3 q_5 + 4 q_4 q_5 - 5 q_0 - 5 q_1 - 5 q_2 - 5 q_3 - "
            "5 q_4 - 8 q_5 + 9");
  // A product of degree three is reduced with variables of its own.
  Quadratizer q;
  // The polynomial is p = q_0 q_1 + q_2 and the allowed values are 0 and 1. p (p - 1) leaves 2 q_0
  // q_1 q_2, which takes one more variable to reduce.
  q.variable_count = 3;
  const auto c = constraint::LessEqualByMethod(Make<Binary, int>({{{0, 1}, 1}, {{2}, 1}}), 1, "", IEM::Unary);
  EXPECT_EQ(c.penalty_func(c.poly, q).Degree(), 2);
  EXPECT_EQ(q.variable_count, 4u);
}

TEST(RangeConstraint, SpinPenaltiesUseDoubledRangesOfUnitSpins) {
  const auto p = SumOfVariables<Ising, double>(2);
  EXPECT_EQ(PenaltyText(constraint::LessEqualByMethod(p, -2, "", IEM::Binary), 2), "s_0 + s_1 + 2");
  EXPECT_EQ(PenaltyText(constraint::GreaterEqualByMethod(p, 2, "", IEM::Binary), 2), "2 s_0 s_1 - 4 s_0 - 4 s_1 + 6");
  // The narrowed range is -2 to -1, so the penalty is (p + 2)(p + 1). With p * p = 2 s_0 s_1 + 2
  // the constant comes to 4.
  EXPECT_EQ(PenaltyText(constraint::LessEqualByMethod(p, -1, "", IEM::Binary), 2), "2 s_0 s_1 + 3 s_0 + 3 s_1 + 4");
  // The range -2 to 0 is doubled to -4 to 0 and written as -2 + s_2 + s_3. A spin moves a sum by
  // 2, so without the doubling unit spins would skip every other integer. The penalty is (2 s_0 +
  // 2 s_1 + 2 - s_2 - s_3)^2, with constant 8 + 4 + 2 = 14.
  for (int m = 0; m <= 5; ++m) {
    EXPECT_EQ(PenaltyText(constraint::LessEqualByMethod(p, 0, "", static_cast<IEM>(m)), 2),
              "8 s_0 s_1 - 4 s_0 s_2 - 4 s_0 s_3 - 4 s_1 s_2 - 4 s_1 s_3 + 2 s_2 s_3 + 8 s_0 + 8 s_1 - 4 s_2 - 4 s_3 + 14");
  }
  // Every method gives the unary spin range: eight spins for [0, 8].
  Quadratizer q;
  q.variable_count = 2;
  const auto c = constraint::ClampByMethod(Make<Ising, int>({{{0}, 5}, {{1}, 5}}), 0, 8, "", IEM::Binary);
  c.penalty_func(c.poly, q);
  // Two original spins and eight slack spins make ten. Indices 0 and 1 stay with the polynomial.
  EXPECT_EQ(q.variable_count, 10u);
  EXPECT_TRUE(c.eval_func(0) && c.eval_func(8) && !c.eval_func(9) && !c.eval_func(-1));
}

TEST(RangeConstraint, EveryCoefficientMustBeAnInteger) {
  const std::string kNot = "The given polynomial must be a subset of integers.";
  auto le = [](const Poly<Binary, double>& p, int v) {
    return InvalidArgument([&] { constraint::LessEqualByMethod(p, v, "", IEM::Default); });
  };
  // Integer bounds, but a value of -0.5 in between.
  EXPECT_EQ(le(Make<Binary, double>({{{0}, 0.5}, {{1}, 0.5}, {{}, -1.0}}), 0),
            kNot + " (coefficient 0.5 of q_0 is not an integer)");
  EXPECT_EQ(le(Make<Binary, double>({{{0}, 0.5}, {{1}, -0.5}}), 0),
            kNot + " (coefficient 0.5 of q_0 is not an integer)");
  // The integer test has a small tolerance: a constant of 1e-9 is refused, while 1e-11 on the next
  // line passes as 0.
  EXPECT_EQ(le(Make<Binary, double>({{{0}, 2.0}, {{}, 1e-9}}), 1), kNot + " (constant 1e-09 is not an integer)");
  EXPECT_EQ(le(Make<Binary, double>({{{0}, 2.0}, {{}, 1e-11}}), 1), "(nothing thrown)");
  EXPECT_EQ(le(Make<Binary, double>({{{0}, kNaN}}), 1), kNot + " (coefficient nan of q_0 is not an integer)");
  // The coefficient named is the first in the polynomial's text (higher
  // degrees first, then ascending indices), in the polynomial's symbol.
  EXPECT_EQ(le(Make<Binary, double>({{{3}, 0.5}, {{}, 0.5}, {{1}, -0.25}, {{4}, 1.0}}), 1),
            kNot + " (coefficient -0.25 of q_1 is not an integer)");
  // The quadratic term is named although a linear one is listed before it, and the message uses
  // the changed symbol x.
  auto named = Make<Binary, double>({{{3}, 0.5}, {{0, 2}, 1.125}, {{1}, 0.25}});
  named.symbol = 'x';
  EXPECT_EQ(le(named, 1), kNot + " (coefficient 1.125 of x_0 x_2 is not an integer)");
  EXPECT_EQ(InvalidArgument([] {
              constraint::ClampByMethod(Make<Ising, double>({{{0}, 0.25}, {{1}, 0.75}}), 0, 1, "", IEM::Default);
            }),
            kNot + " (coefficient 0.25 of s_0 is not an integer)");
  // The integer test comes before the argument checks.
  EXPECT_EQ(InvalidArgument([] {
              // Here the limits are also reversed, 3 above 1, yet the coefficient is what gets
              // reported.
              constraint::ClampByMethod(Make<Binary, double>({{{0}, 0.5}}), 3, 1, "", IEM::Default);
            }),
            kNot + " (coefficient 0.5 of q_0 is not an integer)");
}

TEST(RangeConstraint, RangesBeyond32BitsAreRefused) {
  // Bounds outside 32 bits.
  EXPECT_EQ(InvalidArgument([] {
              // A double coefficient of 3e9 is a whole number but lies above 2147483647, the
              // largest 32-bit integer.
              constraint::LessEqualByMethod(Make<Binary, double>({{{0}, 3e9}}), 1, "", IEM::Default);
            }),
            "The given polynomial must be a subset of integers. (its values range from 0 to 3e+09)");
  EXPECT_EQ(InvalidArgument([] {
              // Each coefficient fits an int, but their sum of 4000000000 doesn't, so the bounds
              // have to be added up in a wider type. Integer polynomials also get a message of
              // their own.
              constraint::LessEqualByMethod(Make<Binary, int>({{{0}, 2000000000}, {{1}, 2000000000}}), 1, "",
                                            IEM::Default);
            }),
            "The value range of the given polynomial must lie within 32-bit integers. (its values range from 0 to "
            "4000000000)");
  EXPECT_EQ(InvalidArgument([] {
              constraint::GreaterEqualByMethod(Make<Ising, double>({{{0}, -3e9}, {{}, 1.0}}), 1, "", IEM::Default);
            }),
            "The given polynomial must be a subset of integers. (its values range from -2999999999 to 3000000001)");
  // A width that does not fit 32 bits.
  const auto wide = Make<Binary, int>({{{0}, 2000000000}, {{1}, -2000000000}});
  EXPECT_EQ(InvalidArgument([&] { constraint::ClampByMethod(wide, -1999999999, 1999999999, "", IEM::Binary); }),
            "the width of the range must not exceed 2147483647");
  // Trivial and single-value ranges need no width.
  EXPECT_NO_THROW(constraint::LessEqualByMethod(wide, 2000000000, "", IEM::Binary));
  // Spin ranges are doubled.
  const auto spins = Make<Ising, int>({{{0}, 1500000000}});
  EXPECT_EQ(InvalidArgument([&] { constraint::LessEqualByMethod(spins, 1000000000, "", IEM::Unary); }),
            "the bounds of a range on a spin polynomial must lie within -1073741824 and 1073741823");
}

TEST(RangeConstraint, EachPenaltyCallDrawsFreshVariables) {
  // The slack covers 0 to 4 with three variables, so the shared count goes from 6 to 9 and then to
  // 12. If the second call reused the first one's slack, two separate penalties would be tied
  // together.
  const auto c = constraint::LessEqualByMethod(SumOfVariables<Binary, double>(6), 4, "", IEM::Binary);
  Quadratizer q;
  q.variable_count = 6;
  const auto first = c.penalty_func(c.poly, q);
  const std::uint32_t after_first = q.variable_count;
  const auto second = c.penalty_func(c.poly, q);
  EXPECT_EQ(after_first, 9u);
  EXPECT_EQ(q.variable_count, 12u);
  EXPECT_EQ(first.size(), second.size());
}

// ---- the oracle: every builder, encoding and flavour -----------------------

namespace {

// For every assignment of the constraint's variables, the penalty's minimum
// over the other variables is 0 exactly when `satisfied` says so, and the
// constraint's own test agrees.
template <class V, class C>
void ExpectPenaltyMarksFeasibility(const Constraint<V, C>& c, std::uint32_t n, QuadratizationMethod method,
                                   const std::function<bool(double)>& satisfied, int& skipped) {
  // The original variables take indices 0 to n - 1, so everything the penalty adds starts at n.
  Quadratizer q(method);
  q.variable_count = n;
  const Poly<V, C> penalty = c.penalty_func(c.poly, q);
  // A failed ASSERT returns from this helper only; the calling test goes on with its next case.
  ASSERT_LE(penalty.Degree(), 2);
  Vars original;
  for (std::uint32_t i = 0; i < n; ++i) original.push_back(i);
  const Vars aux = brute::OtherVariables(penalty, original);
  // Every setting of the added variables is tried for every original assignment. At 14 of them
  // that is 16384 settings each, so larger cases are counted as skipped rather than run.
  if (aux.size() > 14) {
    ++skipped;
    return;
  }
  const brute::Dense value(c.poly);
  // Taking the minimum over the added variables lets the slack pick its best value. What remains
  // depends on the original assignment alone.
  brute::ForEachMinimum(penalty, original, aux, n, [&](const std::vector<int>& values, double minimum) {
    const double x = value.At(values);
    const bool ok = satisfied(x);
    std::vector<std::int32_t> assignment(values.begin(), values.begin() + n);
    ASSERT_EQ(c.IsSatisfied(assignment), ok) << c.ToString() << " at " << x;
    // The penalty must reach 0 on allowed assignments and stay above 0 on the rest. Checking one
    // side alone would accept a penalty that is zero everywhere.
    if (ok) ASSERT_NEAR(minimum, 0.0, 1e-9) << c.ToString() << " at " << x << "\npenalty " << ToString(penalty);
    else ASSERT_GT(minimum, 1e-9) << c.ToString() << " at " << x << "\npenalty " << ToString(penalty);
  });
}

}  // namespace

TYPED_TEST(RangeConstraint, PenaltyIsZeroExactlyOnFeasibleAssignments) {
  using V = typename TypeParam::Variable;
  using C = typename TypeParam::Coefficient;
  // Fixed seeds make each run draw the same sequence of numbers, so a failure can be repeated.
  std::mt19937 rng(kIsBinary<V> ? 11 : 12);
  std::uniform_int_distribution<int> offset(-2, 2);
  int skipped = 0, total = 0;
  const std::vector<QuadratizationMethod> methods = {QuadratizationMethod::ISHIKAWA_KZFD,
                                                     QuadratizationMethod::SUBSTITUTION,
                                                     QuadratizationMethod::SUBSTITUTION_FIFO};
  for (int round = 0; round < 12; ++round) {
    const auto p = brute::Random<V, C>(rng, 4, 3, 2, 2);
    const ValueBounds<C> b = BoundsOf(p);
    const int lo = static_cast<int>(b.lower), hi = static_cast<int>(b.upper);
    // The twelve rounds go through the three reduction methods in turn, four rounds each.
    const QuadratizationMethod qm = methods[round % methods.size()];
    for (int m = 0; m <= 5; ++m) {
      const auto method = static_cast<IEM>(m);
      const int v = lo + (hi - lo) / 2 + offset(rng);
      // The offset can push v out of the polynomial's bounds, where a builder may refuse it, so w
      // is pulled back to between lo and hi.
      const int w = std::max(lo, std::min(hi, v));
      // Since w is at most hi, u is at least w + 1, so the range from w - 1 to u is never
      // reversed. Either end may lie one step outside the bounds, which also exercises the
      // narrowing.
      const int u = std::min(hi + 1, w + 1 + (round % 4));
      ++total;
      ExpectPenaltyMarksFeasibility(constraint::LessEqualByMethod(p, w, "", method), 4, qm,
                                    [&](double x) { return x <= w + 1e-9; }, skipped);
      ++total;
      ExpectPenaltyMarksFeasibility(constraint::GreaterEqualByMethod(p, w, "", method), 4, qm,
                                    [&](double x) { return x >= w - 1e-9; }, skipped);
      ++total;
      ExpectPenaltyMarksFeasibility(constraint::ClampByMethod(p, w - 1, u, "", method), 4, qm,
                                    [&](double x) { return x >= w - 1 - 1e-9 && x <= u + 1e-9; }, skipped);
    }
    // One above the lower bound selects the squared form of the equality. If the bounds coincide,
    // e falls back to lo.
    const int e = std::max(lo, std::min(hi, lo + 1));
    ++total;
    ExpectPenaltyMarksFeasibility(EqualToChecked(p, C(e), ""), 4, qm,
                                  [&](double x) { return std::fabs(x - e) <= 1e-9; }, skipped);
  }
  // Twelve rounds of 6 * 3 + 1 cases make 228, so at most 56 may be skipped. Without this limit
  // the test could pass while checking next to nothing.
  EXPECT_LT(skipped * 4, total) << "too many cases too large to enumerate";
}
