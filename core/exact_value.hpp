// The value of a polynomial or a matrix at an assignment, as a user reads it.
//
// Building polynomials keeps 32-bit integer coefficients that wrap, but a
// value read back (a decoded solution, an energy, a constraint's left-hand
// side) is a number the user compares and ranks: integer values are summed
// exactly and handed out in 64 bits, and one that does not fit is refused
// rather than wrapped into a different number. Real values multiply the
// variables' values as doubles, so no product of values wraps either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace libkavit {

// The type of a value read from a polynomial or matrix with coefficients C.
template <class C>
using EvalValue = std::conditional_t<std::is_integral_v<C>, std::int64_t, double>;

inline constexpr const char* kDecodedOverflow64 = "decoded value does not fit a 64-bit integer";
inline constexpr const char* kEnergyOverflow = "energy does not fit a 64-bit integer";

namespace exact {

__extension__ using Wide = __int128;

[[noreturn]] inline void Overflow(const char* text) { throw std::overflow_error(text); }

// A 128-bit integer in decimal: the value a refusal names when an exact sum
// of integer products leaves the range it must fit.
inline std::string Text(Wide v) {
  if (v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max())
    return std::to_string(static_cast<std::int64_t>(v));
  const bool negative = v < 0;
  // The magnitude of the most negative value still fits the unsigned type.
  __extension__ unsigned __int128 u = negative ? 0 - static_cast<unsigned __int128>(v) : v;
  std::string digits;
  while (u != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  return negative ? "-" + digits : digits;
}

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

// What is left of a sum of products once 128 bits no longer hold it: each
// product is a head times its factors (the sum so far is a product without
// factors; the product that overflowed keeps its partial value as head).
struct PendingProducts {
  std::vector<Wide> heads;
  std::vector<std::int64_t> factors;
  // ends[k]: one past the last factor of product k in `factors`.
  std::vector<std::size_t> ends;
};

// The exact sum of the pending products in arbitrary precision, stored in
// `out` when it lies in [lo, hi]; false when it does not. A product with a
// zero factor is 0 whatever its other factors; the others cancel exactly,
// however large.
bool SumExactly(const PendingProducts& pending, std::int64_t lo, std::int64_t hi, std::int64_t& out);

// The rest of IntegerValue once 128 bits overflowed: the sum so far, then
// the partial product of the current term times `factors` (the ones already
// read) and its factors from `index` on, then the terms after it. Each
// factor is read once, in the order of the narrow road.
template <class Out, class It, class F>
[[gnu::cold, gnu::noinline]] Out IntegerValueWide(Wide sum, Wide partial, std::initializer_list<std::int64_t> factors,
                                                  const std::uint32_t* index, const std::uint32_t* index_end, It term,
                                                  It term_end, F& value_of, const char* text) {
  PendingProducts pending;
  pending.heads.push_back(sum);
  pending.ends.push_back(0);
  pending.heads.push_back(partial);
  pending.factors.assign(factors);
  for (; index != index_end; ++index) pending.factors.push_back(value_of(*index));
  pending.ends.push_back(pending.factors.size());
  for (++term; term != term_end; ++term) {
    const auto& [t, c] = *term;
    pending.heads.push_back(c);
    for (std::uint32_t i : t.indices) pending.factors.push_back(value_of(i));
    pending.ends.push_back(pending.factors.size());
  }
  std::int64_t value = 0;
  if (!SumExactly(pending, std::numeric_limits<Out>::min(), std::numeric_limits<Out>::max(), value)) Overflow(text);
  return static_cast<Out>(value);
}

// The exact sum over (term, coefficient) pairs of coefficient times the
// product of value_of(i) over the term's variables, as an Out (refused with
// `text` when it does not fit). Only the value is judged: a term with a zero
// factor is 0 wherever the zero stands, and terms too large for 128 bits
// that cancel give the value they sum to.
template <class Out, class Terms, class F>
Out IntegerValue(const Terms& terms, F&& value_of, const char* text) {
  Wide sum = 0;
  const auto term_end = std::end(terms);
  for (auto term = std::begin(terms); term != term_end; ++term) {
    const auto& [t, c] = *term;
    // In 64 bits while the product fits (always, for 0/1 and -1/+1 values),
    // then in 128 bits; past those, in arbitrary precision.
    std::int64_t small = c;
    Wide big = 0;
    bool is_big = false;
    for (const std::uint32_t *index = t.indices.begin(), *last = t.indices.end(); index != last; ++index) {
      const std::int64_t v = value_of(*index);
      std::int64_t next;
      if (!is_big && !__builtin_mul_overflow(small, v, &next)) {
        small = next;
        continue;
      }
      if (!is_big) big = small, is_big = true;
      Wide product;
      if (__builtin_mul_overflow(big, v, &product))
        return IntegerValueWide<Out>(sum, big, {v}, index + 1, last, term, term_end, value_of, text);
      big = product;
    }
    const Wide value = is_big ? big : Wide(small);
    Wide next_sum;
    if (__builtin_add_overflow(sum, value, &next_sum))
      return IntegerValueWide<Out>(sum, value, {}, nullptr, nullptr, term, term_end, value_of, text);
    sum = next_sum;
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
