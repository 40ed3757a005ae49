// Builders of plain penalty and equality constraints. A builder checks its
// arguments and records closures that hold only numbers; the penalty is made
// later, each time a model hands the generator its (renumbered) polynomial
// and its Quadratizer, and always ends reduced to degree two.
#pragma once

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "core/condition.hpp"
#include "core/constraint.hpp"
#include "core/constraint_bounds.hpp"
#include "core/constraint_square.hpp"
#include "core/penalty_arithmetic.hpp"
#include "core/poly.hpp"
#include "core/poly_ops.hpp"
#include "core/quadratize.hpp"

namespace libkavit {

namespace constraint_detail {
// p - v as a new polynomial with p's symbol (refused when an integer
// constant would not fit).
template <class V, class C>
Poly<V, C> Shifted(const Poly<V, C>& p, C v) {
  return ShiftedPenalty(p, v);
}

// The polynomial itself, reduced to degree two.
template <class V, class C>
struct PlainPenalty {
  Poly<V, C> operator()(const Poly<V, C>& p, Quadratizer& q) const { return Quadratize(Poly<V, C>(p), q); }
};

// Penalty generators of an equality p == value: the difference itself when
// the value is p's lower bound (p - value is then never negative), else its
// square.
template <class V, class C>
struct LinearEquality {
  C value;
  Poly<V, C> operator()(const Poly<V, C>& p, Quadratizer& q) const { return Quadratize(Shifted(p, value), q); }
};
template <class V, class C>
struct SquaredEquality {
  C value;
  Poly<V, C> operator()(const Poly<V, C>& p, Quadratizer& q) const {
    const Poly<V, C> d = Shifted(p, value);
    return QuadratizeOfDegreeAtMost(SquareOf(d), 2 * d.Degree(), q);
  }
};
template <class V, class C>
typename Constraint<V, C>::PenaltyFunc EqualityGenerator(C value, bool at_minimum) {
  if (at_minimum) return LinearEquality<V, C>{value};
  return SquaredEquality<V, C>{value};
}

template <class C>
void RefuseNaN(C value) {
  if constexpr (std::is_floating_point_v<C>)
    if (std::isnan(value)) throw std::invalid_argument("the bound of a condition must not be NaN");
}
}  // namespace constraint_detail

namespace constraint {

// The polynomial itself is the penalty; nothing is squared or shifted.
template <class V, class C>
Constraint<V, C> Penalty(Poly<V, C>&& poly, const std::string& label) {
  return Constraint<V, C>(std::move(poly), constraint_detail::PlainPenalty<V, C>{}, label);
}

// The same with a comparison, which changes the text and the satisfaction
// test, never the penalty.
template <class V, class C>
Constraint<V, C> Penalty(Poly<V, C>&& poly, Condition<C> condition, const std::string& label) {
  constraint_detail::RefuseNaN(condition.value);
  return Constraint<V, C>(std::move(poly), constraint_detail::PlainPenalty<V, C>{}, condition, label);
}

// poly == value; `at_minimum` promises that value is the polynomial's lower
// bound. Nothing is checked here.
template <class V, class C>
Constraint<V, C> EqualToImpl(const Poly<V, C>& poly, C value, bool at_minimum, const std::string& label) {
  return Constraint<V, C>(Poly<V, C>(poly), constraint_detail::EqualityGenerator<V, C>(value, at_minimum),
                          Condition<C>{condition_kind::kEqual, value}, label);
}

// The same with the text of a range builder whose range shrank to one value.
template <class V, class C, class F>
Constraint<V, C> EqualToImpl(Poly<V, C>&& poly, C value, bool at_minimum, F formatter, const std::string& label) {
  return Constraint<V, C>(std::move(poly), constraint_detail::EqualityGenerator<V, C>(value, at_minimum),
                          std::move(formatter), Condition<C>{condition_kind::kEqual, value}, label);
}

}  // namespace constraint

// poly == value for a value within the polynomial's bounds (a NaN value is
// within no bounds). The refusal names the value and the bounds it misses.
template <class V, class C>
Constraint<V, C> EqualToChecked(const Poly<V, C>& poly, C value, const std::string& label) {
  const ValueBounds<C> b = BoundsOf(poly);
  const auto v = static_cast<ConstraintValue<C>>(value);
  if (!(b.lower <= v && v <= b.upper))
    throw std::invalid_argument("second argument must be in expected range (value " + bounds_detail::NumberText(v) +
                                ", range " + bounds_detail::NumberText(b.lower) + " to " +
                                bounds_detail::NumberText(b.upper) + ")");
  return constraint::EqualToImpl(poly, value, v <= b.lower, label);
}

// The condition given by the keyword values eq, le, ge, lt and gt (in this
// order of kinds), of which at most one may be present; none gives none.
template <class C>
std::optional<Condition<C>> ConditionFromKeywords(const std::optional<C>& eq, const std::optional<C>& le,
                                                  const std::optional<C>& ge, const std::optional<C>& lt,
                                                  const std::optional<C>& gt) {
  const std::optional<C>* given[] = {&eq, &le, &ge, &lt, &gt};
  std::optional<Condition<C>> result;
  for (std::int32_t kind = 0; kind < 5; ++kind) {
    if (!given[kind]->has_value()) continue;
    if (result) throw std::invalid_argument("only one of eq, le, ge, lt and gt may be given");
    result = Condition<C>{kind, **given[kind]};
  }
  return result;
}

}  // namespace libkavit
