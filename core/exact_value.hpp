// The value of a polynomial or a matrix at an assignment, as a user reads it.
//
// Building polynomials keeps 32-bit integer coefficients that wrap, but a
// value read back (a decoded solution, an energy, a constraint's left-hand
// side) is a number the user compares and ranks: integer values are summed
// exactly and handed out in 64 bits, and one that does not fit is refused
// rather than wrapped into a different number. Real values multiply the
// variables' values as doubles, so no product of values wraps either.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace libkavit {

// The type of a value read from a polynomial or matrix with coefficients C.
template <class C>
using EvalValue = std::conditional_t<std::is_integral_v<C>, std::int64_t, double>;

inline constexpr const char* kDecodedOverflow64 = "decoded value does not fit a 64-bit integer";
inline constexpr const char* kEnergyOverflow = "energy does not fit a 64-bit integer";

namespace exact {

__extension__ using Wide = __int128;

[[noreturn]] inline void Overflow(const char* text) { throw std::overflow_error(text); }

inline Wide Mul(Wide a, Wide b, const char* text) {
  Wide r;
  if (__builtin_mul_overflow(a, b, &r)) Overflow(text);
  return r;
}
inline Wide Add(Wide a, Wide b, const char* text) {
  Wide r;
  if (__builtin_add_overflow(a, b, &r)) Overflow(text);
  return r;
}

// `v` as an Out, refused when it does not fit.
template <class Out>
Out Narrow(Wide v, const char* text) {
  if (v < std::numeric_limits<Out>::min() || v > std::numeric_limits<Out>::max()) Overflow(text);
  return static_cast<Out>(v);
}

// The exact sum over (term, coefficient) pairs of coefficient times the
// product of value_of(i) over the term's variables, as an Out (refused with
// `text` when it does not fit). Every partial product and sum is exact.
template <class Out, class Terms, class F>
Out IntegerValue(const Terms& terms, F&& value_of, const char* text) {
  Wide sum = 0;
  for (const auto& [t, c] : terms) {
    // In 64 bits while the product fits (always, for 0/1 and -1/+1 values).
    std::int64_t small = c;
    Wide big = 0;
    bool is_big = false;
    for (std::uint32_t i : t.indices) {
      const std::int64_t v = value_of(i);
      std::int64_t next;
      if (!is_big && !__builtin_mul_overflow(small, v, &next)) {
        small = next;
        continue;
      }
      if (!is_big) big = small, is_big = true;
      big = Mul(big, v, text);
    }
    sum = Add(sum, is_big ? big : Wide(small), text);
  }
  return Narrow<Out>(sum, text);
}

}  // namespace exact

// The value over (term, coefficient) pairs with variable i taking
// value_of(i), in the order of `terms`: exact in 64 bits for integer
// coefficients (std::overflow_error beyond), a double sum of coefficient
// times the values' product for real ones.
template <class C, class Terms, class F>
EvalValue<C> ValueOfTerms(const Terms& terms, F&& value_of) {
  if constexpr (std::is_integral_v<C>) {
    return exact::IntegerValue<std::int64_t>(terms, value_of, kDecodedOverflow64);
  } else {
    double sum = 0.0;
    for (const auto& [t, c] : terms) {
      double factor = 1.0;
      for (std::uint32_t i : t.indices) factor *= static_cast<double>(value_of(i));
      sum += c * factor;
    }
    return sum;
  }
}

// a + b for values read (a constant added to an energy), exact for integers.
inline double AddValue(double a, double b) noexcept { return a + b; }
inline std::int64_t AddValue(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) exact::Overflow(kDecodedOverflow64);
  return r;
}

}  // namespace libkavit
