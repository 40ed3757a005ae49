// Small building blocks of the reductions: terms of one or two variables
// (which fit a term's inline storage) and integer multiples of coefficients,
// derived exactly (see core/exact_terms.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/coefficient.hpp"
#include "core/exact_terms.hpp"
#include "core/term.hpp"

namespace libkavit {

inline constexpr const char* kQuadratizationOverflow = "quadratization coefficient does not fit a 32-bit integer";

}  // namespace libkavit

namespace libkavit::quadratize_detail {

inline Term SingleTerm(std::uint32_t i) { return TermFromSorted(&i, &i + 1); }

// The product of two distinct variables (a repeated one gives the variable:
// x * x == x for binary variables, and the callers never pair a spin with itself).
inline Term PairTerm(std::uint32_t a, std::uint32_t b) {
  if (a == b) return SingleTerm(a);
  std::uint32_t v[2] = {a < b ? a : b, a < b ? b : a};
  return TermFromSorted(v, v + 2);
}

// k times c: a real product, or an integer one in 128 bits (c is a 32-bit
// coefficient or its magnitude, k a small multiple of the degree).
template <class C>
Derived<C> Times(C c, std::int64_t k) {
  if constexpr (std::is_floating_point_v<C>) return c * static_cast<double>(k);
  else return static_cast<Wide>(c) * k;
}

// The degree is either a compile-time constant (degrees 3 to 6, so the loops
// of a reduction unroll) or a run-time value; one body serves both.
template <std::size_t D>
using Degree = std::integral_constant<std::size_t, D>;

template <class F>
void WithDegree(std::size_t d, F&& f) {
  switch (d) {
    case 3: f(Degree<3>{}); break;
    case 4: f(Degree<4>{}); break;
    case 5: f(Degree<5>{}); break;
    case 6: f(Degree<6>{}); break;
    default: f(d); break;
  }
}

// |c|, which for -2^31 does not fit 32 bits.
template <class C>
Derived<C> Magnitude(C c) {
  const Derived<C> d = c;
  return d < 0 ? -d : d;
}

}  // namespace libkavit::quadratize_detail
