// Bounds of a polynomial's value over all assignments, treating its terms as
// independent: a binary term is 0 or its coefficient, a spin term plus or
// minus its coefficient. The polynomial never leaves the bounds, though it
// need not reach them.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "core/condition.hpp"
#include "core/poly.hpp"
#include "core/poly_text.hpp"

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

namespace bounds_detail {
// The shortest text that reads back as the same number.
template <class T>
std::string NumberText(T v) {
  char digits[32];
  auto [end, ec] = std::to_chars(digits, digits + sizeof(digits), v);
  return std::string(digits, end);
}

// The integrality error, with the coefficient that is not an integer: of all
// such, the one nearest the start of the polynomial's text.
template <class V>
std::string NotIntegralText(const Poly<V, double>& p) {
  using Entry = typename Poly<V, double>::Table::value_type;
  const Entry* first = nullptr;
  for (const Entry& e : p.terms) {
    if (!(std::fabs(std::round(e.second) - e.second) <= kZeroThreshold) &&
        (first == nullptr || TermOrder<V, double>()(&e, first)))
      first = &e;
  }
  std::string text = kNotIntegral;
  if (first == nullptr) return text;
  if (first->first.empty()) return text + " (constant " + NumberText(first->second) + " is not an integer)";
  detail::SymbolRestorer restore{detail::PrintSymbol<V>(), detail::PrintSymbol<V>()};
  detail::PrintSymbol<V>() = p.symbol;
  return text + " (coefficient " + NumberText(first->second) + " of " + TermToString<V>(first->first) +
         " is not an integer)";
}

template <class W>
std::string OutOfRangeText(const char* text, const ValueBounds<W>& b) {
  return std::string(text) + " (its values range from " + NumberText(b.lower) + " to " + NumberText(b.upper) +
         ")";
}
}  // namespace bounds_detail

// The bounds of a polynomial that only takes integer values: every real
// coefficient, the constant included, must lie within 1e-10 of an integer
// (bounds alone could be integers while the values in between are not), and
// the bounds must fit 32-bit integers. The errors name the first coefficient
// that is not an integer, or the bounds that do not fit.
template <class V, class C>
IntegerBounds IntegerBoundsOf(const Poly<V, C>& p) {
  ValueBounds<C> b;
  if constexpr (std::is_same_v<C, double>) {
    for (const auto& [t, c] : p.terms) {
      const double r = std::round(c);
      if (!(std::fabs(r - c) <= kZeroThreshold)) throw std::invalid_argument(bounds_detail::NotIntegralText(p));
      bounds_detail::Widen<V, C>(b, t.empty(), r);
    }
  } else {
    b = BoundsOf(p);
  }
  constexpr auto kMin = static_cast<ConstraintValue<C>>(std::numeric_limits<std::int32_t>::min());
  constexpr auto kMax = static_cast<ConstraintValue<C>>(std::numeric_limits<std::int32_t>::max());
  if (!(b.lower >= kMin && b.upper <= kMax))
    throw std::invalid_argument(
        bounds_detail::OutOfRangeText(std::is_same_v<C, double> ? kNotIntegral : kBoundsOutOfRange, b));
  return {static_cast<std::int32_t>(b.lower), static_cast<std::int32_t>(b.upper)};
}

}  // namespace libkavit
