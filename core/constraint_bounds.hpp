// Bounds of a polynomial's value over all assignments, treating its terms as
// independent: a binary term is 0 or its coefficient, a spin term plus or
// minus its coefficient. The polynomial never leaves the bounds, though it
// need not reach them.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "core/condition.hpp"
#include "core/poly.hpp"

namespace libkavit {

template <class C>
struct ValueBounds {
  ConstraintValue<C> lower = 0;
  ConstraintValue<C> upper = 0;
};

namespace bounds_detail {
// Adds one term's contribution; integers are summed in 64 bits.
template <class V, class W>
void Widen(ValueBounds<W>& b, bool constant, ConstraintValue<W> c) {
  if (constant) {
    b.lower += c;
    b.upper += c;
  } else if constexpr (kIsBinary<V>) {
    (c > 0 ? b.upper : b.lower) += c;
  } else {
    const ConstraintValue<W> m = c < 0 ? -c : c;
    b.lower -= m;
    b.upper += m;
  }
}
}  // namespace bounds_detail

template <class V, class C>
ValueBounds<C> BoundsOf(const Poly<V, C>& p) {
  ValueBounds<C> b;
  for (const auto& [t, c] : p.terms) bounds_detail::Widen<V, C>(b, t.empty(), static_cast<ConstraintValue<C>>(c));
  return b;
}

inline constexpr const char* kNotIntegral = "The given polynomial must be a subset of integers.";
inline constexpr const char* kBoundsOutOfRange =
    "The value range of the given polynomial must lie within 32-bit integers.";

struct IntegerBounds {
  std::int32_t lower;
  std::int32_t upper;
};

// The bounds of a polynomial that only takes integer values: every real
// coefficient, the constant included, must lie within 1e-10 of an integer
// (bounds alone could be integers while the values in between are not), and
// the bounds must fit 32-bit integers.
template <class V, class C>
IntegerBounds IntegerBoundsOf(const Poly<V, C>& p) {
  ValueBounds<C> b;
  if constexpr (std::is_same_v<C, double>) {
    for (const auto& [t, c] : p.terms) {
      const double r = std::round(c);
      if (!(std::fabs(r - c) <= kZeroThreshold)) throw std::invalid_argument(kNotIntegral);
      bounds_detail::Widen<V, C>(b, t.empty(), r);
    }
  } else {
    b = BoundsOf(p);
  }
  constexpr auto kMin = static_cast<ConstraintValue<C>>(std::numeric_limits<std::int32_t>::min());
  constexpr auto kMax = static_cast<ConstraintValue<C>>(std::numeric_limits<std::int32_t>::max());
  if (!(b.lower >= kMin && b.upper <= kMax))
    throw std::invalid_argument(std::is_same_v<C, double> ? kNotIntegral : kBoundsOutOfRange);
  return {static_cast<std::int32_t>(b.lower), static_cast<std::int32_t>(b.upper)};
}

}  // namespace libkavit
