// Inequality and range constraints: less_equal, greater_equal and clamp.
// A front end bounds the polynomial's value, checks the request, narrows it
// to an integer range [lower, upper] the polynomial can reach and notes which
// ends the polynomial can never pass; ClampImpl then picks one of four cases:
//
//   both ends implied      always satisfied, empty penalty
//   lower == upper         equality (linear at the lower bound, else squared)
//   width 1                (p - lower)(p - upper), zero exactly at the two values
//   width 2 or more        (k p - r)^2 with r a range polynomial in fresh
//                          variables: k = 1 and an integer encoding of
//                          [lower, upper] for binary polynomials, k = 2 and
//                          spins of weight 1 over [2 lower, 2 upper] for spin ones
//
// With exactly one end implied the constraint records the comparison of the
// other end; with none it records no comparison and tests the range.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/condition.hpp"
#include "core/constraint.hpp"
#include "core/constraint_bounds.hpp"
#include "core/constraint_builders.hpp"
#include "core/constraint_square.hpp"
#include "core/penalty_arithmetic.hpp"
#include "core/poly.hpp"
#include "core/poly_ops.hpp"
#include "core/quadratize.hpp"
#include "core/range_poly.hpp"

namespace libkavit {

namespace constraint_detail {

inline constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
inline constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();

// What differs between binary and spin range penalties.
template <class V>
struct RangeForm;

template <>
struct RangeForm<Binary> {
  static constexpr int kScale = 1;
  static void Check(std::int64_t lower, std::int64_t upper) {
    if (upper - lower > kInt32Max)
      throw std::invalid_argument("the width of the range must not exceed 2147483647");
  }
  template <class C, class E>
  static Poly<Binary, C> Range(const E& encoding, int lower, int upper, Quadratizer& q) {
    return encoding.template operator()<C>(lower, upper, q);
  }
};

template <>
struct RangeForm<Ising> {
  static constexpr int kScale = 2;
  static void Check(std::int64_t lower, std::int64_t upper) {
    if (2 * lower < kInt32Min || 2 * upper > kInt32Max)
      throw std::invalid_argument(
          "the bounds of a range on a spin polynomial must lie within -1073741824 and 1073741823");
  }
  template <class C, class E>
  static Poly<Ising, C> Range(const E&, int lower, int upper, Quadratizer& q) {
    return range_poly::MakeSpinRangePoly<C>(2 * lower, 2 * upper, q);
  }
};

// (p - lower)(p - lower - 1), as g^2 - g with g = p - lower.
template <class V, class C>
struct ProductPenalty {
  int lower;
  Poly<V, C> operator()(const Poly<V, C>& p, Quadratizer& q) const {
    Poly<V, C> g = Shifted(p, static_cast<C>(lower));
    Poly<V, C> s = SquareOf(g);
    SubtractPenalty(s, g);
    return QuadratizeOfDegreeAtMost(std::move(s), 2 * g.Degree(), q);
  }
};

// (k p - r)^2; the range variables are drawn before the reduction's.
template <class V, class C, class E>
struct RangePenalty {
  int lower;
  int upper;
  E encoding;
  Poly<V, C> operator()(const Poly<V, C>& p, Quadratizer& q) const {
    Poly<V, C> r = RangeForm<V>::template Range<C>(encoding, lower, upper, q);
    Poly<V, C> d = RangeForm<V>::kScale == 1 ? p : ScaledPenalty(p, RangeForm<V>::kScale);
    SubtractPenalty(d, r);
    return QuadratizeOfDegreeAtMost(SquareOf(d), 2 * d.Degree(), q);
  }
};

inline constexpr const char* kBelowMinimum = "second argument must NOT be less than expected minimum value";
inline constexpr const char* kAboveMaximum = "second argument must NOT be greater than expected maximum value";
inline constexpr const char* kUpperBelowMinimum = "third argument must NOT be less than expected minimum value";

// A refused bound's error: its text, then the bound and the end of the
// polynomial's range it passes ("minimum" or "maximum").
inline std::invalid_argument BoundError(const char* text, int bound, const char* end, std::int32_t value) {
  return std::invalid_argument(std::string(text) + " (bound " + std::to_string(bound) + ", " + end + " " +
                               std::to_string(value) + ")");
}

// Text of a range constraint with the bounds the caller gave (not the
// narrowed ones): "p <= hi", "p >= lo" or "lo <= p <= hi".
struct RangeText {
  enum Form { kAtMost, kAtLeast, kBetween } form;
  int lo;
  int hi;
  template <class P>
  std::string operator()(const P& p) const {
    std::ostringstream os;
    if (form == kBetween) os << lo << " <= ";
    os << p;
    if (form == kAtLeast) os << " >= " << lo;
    else os << " <= " << hi;
    return os.str();
  }
};

}  // namespace constraint_detail

namespace constraint {

template <class V, class C, class F, class E>
Constraint<V, C> ClampImpl(const Poly<V, C>& poly, int lower, int upper, bool lower_is_min, bool upper_is_max,
                           F formatter, const std::string& label, E encoding) {
  using namespace constraint_detail;
  using Value = ConstraintValue<C>;
  typename Constraint<V, C>::StringFunc text = std::move(formatter);
  if (lower_is_min && upper_is_max) {
    return Constraint<V, C>(
        Poly<V, C>(poly), [](const Poly<V, C>&, Quadratizer&) { return Poly<V, C>(); }, std::move(text),
        [](Value) { return true; }, label);
  }
  if (lower == upper) return EqualToImpl(Poly<V, C>(poly), static_cast<C>(upper), lower_is_min, std::move(text), label);

  typename Constraint<V, C>::PenaltyFunc generator;
  if (static_cast<std::int64_t>(upper) - lower == 1) {
    generator = ProductPenalty<V, C>{lower};
  } else {
    RangeForm<V>::Check(lower, upper);
    generator = RangePenalty<V, C, E>{lower, upper, encoding};
  }
  if (lower_is_min != upper_is_max) {
    const Condition<C> condition = lower_is_min ? Condition<C>{condition_kind::kLessEqual, static_cast<C>(upper)}
                                                : Condition<C>{condition_kind::kGreaterEqual, static_cast<C>(lower)};
    return Constraint<V, C>(Poly<V, C>(poly), std::move(generator), std::move(text), condition, label);
  }
  auto in_range = [lo = static_cast<C>(lower), hi = static_cast<C>(upper)](Value x) {
    return ConditionHolds<C>(condition_kind::kGreaterEqual, x, lo) && ConditionHolds<C>(condition_kind::kLessEqual, x, hi);
  };
  return Constraint<V, C>(Poly<V, C>(poly), std::move(generator), std::move(text), in_range, label);
}

// poly <= value.
template <class V, class C, class E>
Constraint<V, C> LessEqual(const Poly<V, C>& poly, int value, const std::string& label, E encoding) {
  const IntegerBounds b = IntegerBoundsOf(poly);
  if (value < b.lower)
    throw constraint_detail::BoundError(constraint_detail::kBelowMinimum, value, "minimum", b.lower);
  return ClampImpl(poly, b.lower, std::min(b.upper, value), true, b.upper <= value,
                   constraint_detail::RangeText{constraint_detail::RangeText::kAtMost, 0, value}, label, encoding);
}

// poly >= value.
template <class V, class C, class E>
Constraint<V, C> GreaterEqual(const Poly<V, C>& poly, int value, const std::string& label, E encoding) {
  const IntegerBounds b = IntegerBoundsOf(poly);
  if (value > b.upper) throw constraint_detail::BoundError(constraint_detail::kAboveMaximum, value, "maximum", b.upper);
  return ClampImpl(poly, std::max(b.lower, value), b.upper, b.lower >= value, true,
                   constraint_detail::RangeText{constraint_detail::RangeText::kAtLeast, value, 0}, label, encoding);
}

// lower <= poly <= upper.
template <class V, class C, class E>
Constraint<V, C> Clamp(const Poly<V, C>& poly, int lower, int upper, const std::string& label, E encoding) {
  const IntegerBounds b = IntegerBoundsOf(poly);
  if (lower > upper)
    throw std::invalid_argument("third argument must NOT be less than second one (lower " + std::to_string(lower) +
                                ", upper " + std::to_string(upper) + ")");
  if (b.lower > upper)
    throw constraint_detail::BoundError(constraint_detail::kUpperBelowMinimum, upper, "minimum", b.lower);
  if (b.upper < lower) throw constraint_detail::BoundError(constraint_detail::kAboveMaximum, lower, "maximum", b.upper);
  return ClampImpl(poly, std::max(b.lower, lower), std::min(b.upper, upper), b.lower >= lower, b.upper <= upper,
                   constraint_detail::RangeText{constraint_detail::RangeText::kBetween, lower, upper}, label,
                   encoding);
}

namespace detail {
// The encoding of a method; spin ranges are unary whatever the method, so
// they need one instance only.
template <class V, class F>
decltype(auto) WithMethod(IntegerEncodingMethod method, F&& f) {
  if constexpr (kIsBinary<V>) return range_poly::WithEncoding(method, std::forward<F>(f));
  else return f(range_poly::UnaryEncoding{});
}
}  // namespace detail

template <class V, class C>
Constraint<V, C> LessEqualByMethod(const Poly<V, C>& poly, int le, const std::string& label,
                                   IntegerEncodingMethod method) {
  return detail::WithMethod<V>(method, [&](auto encoding) { return LessEqual(poly, le, label, encoding); });
}

template <class V, class C>
Constraint<V, C> GreaterEqualByMethod(const Poly<V, C>& poly, int ge, const std::string& label,
                                      IntegerEncodingMethod method) {
  return detail::WithMethod<V>(method, [&](auto encoding) { return GreaterEqual(poly, ge, label, encoding); });
}

template <class V, class C>
Constraint<V, C> ClampByMethod(const Poly<V, C>& poly, int ge, int le, const std::string& label,
                               IntegerEncodingMethod method) {
  return detail::WithMethod<V>(method, [&](auto encoding) { return Clamp(poly, ge, le, label, encoding); });
}

}  // namespace constraint
}  // namespace libkavit
