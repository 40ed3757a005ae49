#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/constraint.hpp"
#include "core/constraint_builders.hpp"
#include "core/constraint_penalty.hpp"
#include "core/constraint_term.hpp"
#include "core/poly_text.hpp"
#include "tests/cpp/brute_force.hpp"

using namespace libkavit;
using brute::Make;

namespace {

template <class C>
Constraint<Binary, C> Labelled(const std::string& label) {
  return constraint::Penalty(Make<Binary, C>({{{0}, C(1)}}), label);
}

// The labels and multipliers of a list, as "a:1 b:2".
template <class C>
std::string Summary(const ConstraintList<Binary, C>& l) {
  std::ostringstream os;
  for (std::size_t i = 0; i < l.size(); ++i) os << (i ? " " : "") << l[i].constraint().label << ':' << l[i].second;
  return os.str();
}

// A penalty generator that counts its calls and draws `draws` variables.
struct CountingGenerator {
  int* calls;
  int draws;
  Poly<Binary, double> operator()(const Poly<Binary, double>& p, Quadratizer& q) const {
    ++*calls;
    for (int i = 0; i < draws; ++i) q.NewVariable();
    return p * 2.0;
  }
};

}  // namespace

// ---- terms and lists ------------------------------------------------------------

TEST(ConstraintTerm, DefaultHasMultiplierZeroAndRealTwinIsExact) {
  const ConstraintTerm<Ising, int, int> empty;
  EXPECT_EQ(empty.second, 0);
  EXPECT_TRUE(empty.constraint().poly.empty());
  EXPECT_EQ(TermToString(empty), "(0 == 0, 0)");

  ConstraintTerm<Binary, int, int> t(Labelled<int>("a"), std::numeric_limits<int>::min());
  const ConstraintTerm<Binary, double, double> real(t);
  EXPECT_EQ(real.second, -2147483648.0);
  EXPECT_EQ(real.constraint().label, "a");
  EXPECT_EQ(real.constraint().poly.symbol, 'q');
}

TEST(ConstraintTerm, JoinPutsListsFirstAndSingleItemsInOrder) {
  const auto a = Labelled<double>("a");
  const auto b = Labelled<double>("b");
  const ConstraintTerm<Binary, double, double> t(Labelled<double>("t"), 3.0);
  const ConstraintList<Binary, double> list{{Labelled<double>("x"), 2.0}, {Labelled<double>("y"), 4.0}};

  EXPECT_EQ(Summary(a + b), "a:1 b:1");
  EXPECT_EQ(Summary(t + a), "t:3 a:1");
  EXPECT_EQ(Summary(a + t), "a:1 t:3");
  EXPECT_EQ(Summary(a + list), "x:2 y:4 a:1");
  EXPECT_EQ(Summary(list + a), "x:2 y:4 a:1");
  EXPECT_EQ(Summary(t + list), "x:2 y:4 t:3");
  EXPECT_EQ(Summary(list + ConstraintList<Binary, double>{{b, 5.0}}), "x:2 y:4 b:5");
  EXPECT_EQ(Summary(a + ConstraintList<Binary, double>{}), "a:1");
}

TEST(ConstraintTerm, MixedOperandsPromoteTheIntegerSide) {
  auto i = Labelled<int>("i");
  i.poly.symbol = 'z';
  const ConstraintList<Binary, int> ints{{i, 7}};
  const auto r = Labelled<double>("r");

  ConstraintList<Binary, double> left = i + r;  // the integer operand first, converted
  EXPECT_EQ(Summary(left), "i:1 r:1");
  EXPECT_EQ(left[0].constraint().poly.symbol, 'q');
  EXPECT_EQ(left[0].constraint().ToString(), "i: q_0 == 0");
  ConstraintList<Binary, double> listed = r + ints;
  EXPECT_EQ(Summary(listed), "i:7 r:1");
  ConstraintList<Binary, double> appended{{r, 0.5}};
  appended += ConstraintTerm<Binary, int, int>(i, -3);
  appended += i;
  EXPECT_EQ(Summary(appended), "r:0.5 i:-3 i:1");
  // Integer operands alone stay integer.
  ConstraintList<Binary, int> same = i + ints;
  EXPECT_EQ(Summary(same), "i:7 i:1");
}

TEST(ConstraintTerm, AppendingAListToItselfDoublesIt) {
  ConstraintList<Binary, int> l{{Labelled<int>("a"), 1}, {Labelled<int>("b"), 2}};
  l += l;
  EXPECT_EQ(Summary(l), "a:1 b:2 a:1 b:2");
}

// Copies of terms and lists share their constraints; each copy keeps its
// own multipliers, and a constraint about to change is first made the
// changing side's own, so no copy ever sees another's change.
TEST(ConstraintTerm, CopiesShareConstraintsUntilOneChanges) {
  ConstraintList<Binary, double> l{{Labelled<double>("a"), 1.0}, {Labelled<double>("b"), 2.0}};
  const ConstraintList<Binary, double> joined = l + Labelled<double>("c");
  ASSERT_EQ(joined.size(), 3u);
  EXPECT_TRUE(joined[0].SharesConstraintWith(l[0]));
  EXPECT_TRUE(joined[1].SharesConstraintWith(l[1]));

  ConstraintList<Binary, double> scaled = l * 3.0;
  EXPECT_TRUE(scaled[0].SharesConstraintWith(l[0]));
  EXPECT_EQ(Summary(l), "a:1 b:2");
  EXPECT_EQ(Summary(scaled), "a:3 b:6");
  EXPECT_TRUE(RealList(l)[1].SharesConstraintWith(l[1]));

  // The penalty stored in one copy is that copy's alone.
  EXPECT_EQ(ToString(CachedPenalty(scaled[0])), "q_0");
  EXPECT_FALSE(scaled[0].SharesConstraintWith(l[0]));
  EXPECT_FALSE(l[0].constraint().penalty);
  EXPECT_FALSE(joined[0].constraint().penalty);
  EXPECT_TRUE(joined[0].SharesConstraintWith(l[0]));
  // A constraint nobody else holds is changed where it is.
  const Constraint<Binary, double>* own = &scaled[0].constraint();
  scaled[0].MutableConstraint().label = "z";
  EXPECT_EQ(&scaled[0].constraint(), own);
  EXPECT_EQ(Summary(scaled), "z:3 b:6");
  EXPECT_EQ(Summary(joined), "a:1 b:2 c:1");

  // A moved-from term reads as a default constraint.
  ConstraintTerm<Binary, double, double> moved = std::move(l[1]);
  EXPECT_EQ(moved.constraint().label, "b");
  EXPECT_TRUE(l[1].constraint().poly.empty());
  EXPECT_EQ(l[1].constraint().label, "");
  l[1].MutableConstraint().label = "fresh";
  EXPECT_EQ(Summary(l), "a:1 fresh:2");
}

TEST(ConstraintTerm, MultiplierArithmetic) {
  ConstraintList<Binary, int> l{{Labelled<int>("a"), 7}, {Labelled<int>("b"), -7}, {Labelled<int>("c"), 1}};
  auto half = l;
  TransformMultipliers(half, [](int m) { return FloorDivideMultiplier(m, 2); });
  EXPECT_EQ(Summary(half), "a:3 b:-3 c:0");  // truncated toward zero

  // A failing division changes no multiplier, not even the ones before it.
  ConstraintList<Binary, int> extreme{{Labelled<int>("a"), 4}, {Labelled<int>("b"), std::numeric_limits<int>::min()}};
  EXPECT_THROW(TransformMultipliers(extreme, [](int m) { return FloorDivideMultiplier(m, -1); }),
               std::overflow_error);
  EXPECT_THROW(TransformMultipliers(extreme, [](int m) { return FloorDivideMultiplier(m, 0); }), ZeroDivisionError);
  EXPECT_EQ(extreme[0].second, 4);

  EXPECT_EQ(Summary(l * 3), "a:21 b:-21 c:3");
  l *= -1;
  EXPECT_EQ(Summary(l), "a:-7 b:7 c:-1");
  // An integer product outside 32 bits would reweigh (or, wrapped to 0,
  // drop) its constraint: refused, and a list keeps every multiplier.
  EXPECT_THROW(ScaleMultiplier(std::numeric_limits<int>::max(), 2), std::overflow_error);
  EXPECT_THROW(ScaleMultiplier(1 << 30, 4), std::overflow_error);
  EXPECT_EQ(ScaleMultiplier(-(1 << 30), 2), std::numeric_limits<int>::min());
  EXPECT_THROW(l *= (1 << 29), std::overflow_error);
  EXPECT_EQ(Summary(l), "a:-7 b:7 c:-1");
}

TEST(ConstraintTerm, ReferenceChangesTheStoredMultiplier) {
  ConstraintList<Ising, double> stored{{constraint::Penalty(Make<Ising, double>({{{0}, 1.0}}), "s"), 1.5}};
  ConstraintTermRef<Ising, double, double> r(stored[0]);
  ConstraintTermRef<Ising, double, double> copy = r;
  r *= 4.0;
  EXPECT_EQ(stored[0].second, 6.0);
  EXPECT_EQ(TermToString(copy), "(s: s_0 == 0, 6)");
}

TEST(ConstraintTerm, TextOfMultipliers) {
  auto text = [](double m) {
    return TermToString(ConstraintTerm<Binary, double, double>(Constraint<Binary, double>(), m));
  };
  EXPECT_EQ(text(1.0), "(0 == 0, 1)");
  EXPECT_EQ(text(0.1), "(0 == 0, 0.1)");
  EXPECT_EQ(text(1234567.0), "(0 == 0, 1.23457e+06)");
  EXPECT_EQ(text(-std::numeric_limits<double>::infinity()), "(0 == 0, -inf)");
  // 0 / 0 is a NaN whose sign bit is set on common hardware; it still reads nan.
  volatile double zero = 0.0;
  EXPECT_EQ(text(zero / zero), "(0 == 0, nan)");
  EXPECT_EQ(text(-std::numeric_limits<double>::quiet_NaN()), "(0 == 0, nan)");

  ConstraintList<Binary, int> l{{Labelled<int>("a"), -3}};
  EXPECT_EQ(ListToString(l), "[(a: q_0 == 0, -3)]");
  EXPECT_EQ(ListToString(ConstraintList<Binary, int>{}), "[]");
}

// ---- penalties of constraints standing alone ---------------------------------------

TEST(PenaltyWithoutAncillary, FillsTheSlotAndRecomputesOnEveryCall) {
  int calls = 0;
  Constraint<Binary, double> c(Make<Binary, double>({{{0, 1}, 1.0}, {{2}, 3.0}}), CountingGenerator{&calls, 0}, "");
  PenaltyWithoutAncillary(c);
  ASSERT_TRUE(c.penalty);
  EXPECT_EQ(ToString(*c.penalty), "2 q_0 q_1 + 6 q_2");
  PenaltyWithoutAncillary(c);
  EXPECT_EQ(calls, 2);
  // The cached form computes only when the slot is empty.
  Constraint<Binary, double> d(Make<Binary, double>({{{0}, 1.0}}), CountingGenerator{&calls, 0}, "");
  CachedPenalty(d);
  CachedPenalty(d);
  EXPECT_EQ(calls, 3);
}

TEST(PenaltyWithoutAncillary, RefusesAuxiliaryVariablesAndKeepsTheSlot) {
  int calls = 0;
  Constraint<Binary, double> cubic(Make<Binary, double>({{{0, 1, 2}, 1.0}}), CountingGenerator{&calls, 0}, "");
  EXPECT_THROW(PenaltyWithoutAncillary(cubic), std::runtime_error);
  EXPECT_EQ(calls, 0);  // refused before the generator ran

  Constraint<Binary, double> drawing(Make<Binary, double>({{{0}, 1.0}}), CountingGenerator{&calls, 1}, "");
  try {
    PenaltyWithoutAncillary(drawing);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Publishing ancillary variables is prohibited.");
  }
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(drawing.penalty);

  Constraint<Ising, int> no_generator;
  EXPECT_THROW(PenaltyWithoutAncillary(no_generator), std::bad_function_call);
}
