// Integer encodings: a range polynomial r in fresh auxiliary binary variables
// whose values over all 0/1 assignments are exactly the integers of
// [lower, upper]. A range constraint penalises (p - r)^2, which is zero for
// some assignment of r's variables exactly when p's value is in the range.
//
// Encodings are empty policy types called with (lower, upper, quadratizer);
// every auxiliary variable takes the quadratizer's next index, in creation
// order. They compose: a policy builds its own block and hands what is left
// of the range to its Next policy, where Recur stands for the policy itself.
//
//   encoding                          coefficients for width w = upper - lower
//   UnaryEncoding                     1 (w times)
//   BinaryEncoding<Monomial<Recur>>   1, 2, ..., 2^(n-1), then w - (2^n - 1) if non-zero
//   Linear<Binomial<Recur>>           1, 1, 2, 2, ..., n-1, n-1, n, then the rest t = w - n^2
//                                     as one variable (t = 1) or two halves (t >= 2)
//   Inv...                            the same, counted down from upper
//   AutoSelectedEncoding<false>       unary unless binary needs strictly fewer
//                                     variables than the linear and the unary form
//
// Spin constraints express every range with spins of weight 1 (the unary
// form), whatever the encoding; see MakeSpinRangePoly.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/poly.hpp"
#include "core/poly_ops.hpp"
#include "core/quadratize_state.hpp"
#include "core/quadratize_terms.hpp"

namespace libkavit {

enum class IntegerEncodingMethod : std::int32_t {
  Unary = 0,
  Binary = 1,
  InverseBinary = 2,
  Linear = 3,
  InverseLinear = 4,
  Default = 5,
};

namespace range_poly {

struct Recur {};

namespace detail {
template <class Self, class Next>
using Resolve = std::conditional_t<std::is_same_v<Next, Recur>, Self, Next>;

template <class C>
Poly<Binary, C> ConstantPoly(int value) {
  Poly<Binary, C> r;
  r += value;
  return r;
}

template <class C>
void AddAuxiliary(Poly<Binary, C>& r, Quadratizer& q, C coefficient) {
  r.AddTerm(quadratize_detail::SingleTerm(q.NewVariable()), coefficient);
}

inline std::int64_t Width(int lower, int upper) {
  return static_cast<std::int64_t>(upper) - static_cast<std::int64_t>(lower);
}

// floor(sqrt(w)), exact for every 64-bit width.
inline std::int64_t IntegerSqrt(std::int64_t w) {
  auto n = static_cast<std::int64_t>(std::sqrt(static_cast<double>(w)));
  while (n * n > w) --n;
  while ((n + 1) * (n + 1) <= w) ++n;
  return n;
}

// floor(log2(w + 1)): the number of powers of two whose sum stays within w.
inline std::int64_t PowerCount(std::int64_t w) {
  return std::bit_width(static_cast<std::uint64_t>(w) + 1) - 1;
}
}  // namespace detail

// One variable per unit of width.
struct UnaryEncoding {
  template <class C = double>
  Poly<Binary, C> operator()(int lower, int upper, Quadratizer& q) const {
    Poly<Binary, C> r = detail::ConstantPoly<C>(lower);
    if (lower < upper) {
      const std::int64_t w = detail::Width(lower, upper);
      r.Reserve(static_cast<std::size_t>(w) + 1);
      for (std::int64_t k = 0; k < w; ++k) detail::AddAuxiliary(r, q, C(1));
    }
    return r;
  }
};

// Covers the whole range with one variable.
template <class Next>
struct Monomial {
  template <class C = double>
  Poly<Binary, C> operator()(int lower, int upper, Quadratizer& q) const {
    if (upper == lower) return detail::ConstantPoly<C>(lower);
    Poly<Binary, C> m;
    detail::AddAuxiliary(m, q, static_cast<C>(detail::Width(lower, upper)));
    m += detail::Resolve<Monomial, Next>{}.template operator()<C>(lower, lower, q);
    return m;
  }
};

// Covers the whole range with one variable (width 1) or two halves.
template <class Next>
struct Binomial {
  template <class C = double>
  Poly<Binary, C> operator()(int lower, int upper, Quadratizer& q) const {
    const std::int64_t t = detail::Width(lower, upper);
    if (t == 0) return detail::ConstantPoly<C>(lower);
    Poly<Binary, C> b;
    if (t == 1) {
      detail::AddAuxiliary(b, q, C(1));
    } else {
      const std::int64_t h = t / 2;
      detail::AddAuxiliary(b, q, static_cast<C>(h));
      detail::AddAuxiliary(b, q, static_cast<C>(t - h));
    }
    b += detail::Resolve<Binomial, Next>{}.template operator()<C>(lower, lower, q);
    return b;
  }
};

// An encoding made of a block of its own (Self::MakeBlock gives the block
// and the largest value it reaches), then Next for what the block leaves.
template <class Self, class Next>
struct BlockThenRest {
  template <class C = double>
  Poly<Binary, C> operator()(int lower, int upper, Quadratizer& q) const {
    if (upper == lower) return detail::ConstantPoly<C>(lower);
    auto [block, block_max] = Self::template MakeBlock<C>(lower, upper, q);
    block += detail::Resolve<Self, Next>{}.template operator()<C>(lower, static_cast<int>(upper - block_max), q);
    return std::move(block);
  }
};

// Powers of two 1, 2, ..., 2^(n-1), then Next for the rest of the range.
template <class Next>
struct BinaryEncoding : BlockThenRest<BinaryEncoding<Next>, Next> {
  template <class C = double>
  static std::pair<Poly<Binary, C>, std::int64_t> MakePowerBlock(int lower, int upper, Quadratizer& q) {
    const std::int64_t n = detail::PowerCount(detail::Width(lower, upper));
    Poly<Binary, C> block;
    std::int64_t power = 1;
    for (std::int64_t k = 0; k < n; ++k, power *= 2) detail::AddAuxiliary(block, q, static_cast<C>(power));
    return {std::move(block), power - 1};
  }
  template <class C>
  static auto MakeBlock(int lower, int upper, Quadratizer& q) {
    return MakePowerBlock<C>(lower, upper, q);
  }
};

// Pairs of equal coefficients 1 to n - 1 and a closing n (summing to n^2),
// then Next for the rest of the range.
template <class Next>
struct Linear : BlockThenRest<Linear<Next>, Next> {
  template <class C = double>
  static std::pair<Poly<Binary, C>, std::int64_t> MakeSquareBlock(int lower, int upper, Quadratizer& q) {
    const std::int64_t n = detail::IntegerSqrt(detail::Width(lower, upper));
    Poly<Binary, C> block;
    block.Reserve(static_cast<std::size_t>(2 * n));
    for (std::int64_t k = 1; k < n; ++k) {
      detail::AddAuxiliary(block, q, static_cast<C>(k));
      detail::AddAuxiliary(block, q, static_cast<C>(k));
    }
    detail::AddAuxiliary(block, q, static_cast<C>(n));
    return {std::move(block), n * n};
  }
  template <class C>
  static auto MakeBlock(int lower, int upper, Quadratizer& q) {
    return MakeSquareBlock<C>(lower, upper, q);
  }
};

// A forward encoding counted down from the upper bound: upper - S, with S
// the forward encoding of [0, width]. Same variables, opposite signs.
template <class Forward>
struct Inverse {
  template <class C = double>
  Poly<Binary, C> operator()(int lower, int upper, Quadratizer& q) const {
    if (upper == lower) return detail::ConstantPoly<C>(lower);
    Poly<Binary, C> s = Forward{}.template operator()<C>(0, static_cast<int>(detail::Width(lower, upper)), q);
    NegateInPlace(s);
    s += upper;
    return s;
  }
};

template <class Next>
using InvBinaryEncoding = Inverse<BinaryEncoding<Next>>;
template <class Next>
using InvLinear = Inverse<Linear<Next>>;

// Unary or binary, by the numbers of variables each form (and the linear
// one) would need for the width; ties go to unary, so widths up to 4 are
// unary and wider ranges binary. The parameter selects nothing.
template <bool>
struct AutoSelectedEncoding {
  static bool ChoosesUnary(std::int64_t w) {
    if (w == 0) return true;
    const std::int64_t h = detail::IntegerSqrt(w);
    const std::int64_t linear = 2 * h - 1 + (w == h * h ? 0 : (w == h * h + 1 ? 1 : 2));
    const std::int64_t binary = detail::PowerCount(w) + (std::has_single_bit(static_cast<std::uint64_t>(w) + 1) ? 0 : 1);
    return w <= linear || linear <= binary;
  }

  template <class C = double>
  Poly<Binary, C> operator()(int lower, int upper, Quadratizer& q) const {
    if (ChoosesUnary(detail::Width(lower, upper))) return UnaryEncoding{}.template operator()<C>(lower, upper, q);
    return BinaryEncoding<Monomial<Recur>>{}.template operator()<C>(lower, upper, q);
  }
};

// The range polynomial of a spin constraint for the doubled bounds 2a and
// 2b: the constant a + b and b - a fresh spins of weight 1, which takes
// exactly the values 2a, 2a + 2, ..., 2b.
template <class C>
Poly<Ising, C> MakeSpinRangePoly(int first, int last, Quadratizer& q) {
  const int lo = first / 2;
  const int hi = last / 2;
  Poly<Ising, C> r;
  r += lo + hi;
  if (lo < hi) {
    const std::int64_t n = detail::Width(lo, hi);
    r.Reserve(static_cast<std::size_t>(n) + 1);
    for (std::int64_t k = 0; k < n; ++k) r.AddTerm(quadratize_detail::SingleTerm(q.NewVariable()), C(1));
  }
  return r;
}

// Calls f with a default-constructed encoding of the method; every value
// outside 0 to 4 selects the automatic choice.
template <class F>
decltype(auto) WithEncoding(IntegerEncodingMethod method, F&& f) {
  switch (static_cast<std::uint32_t>(method)) {
    case 0: return f(UnaryEncoding{});
    case 1: return f(BinaryEncoding<Monomial<Recur>>{});
    case 2: return f(InvBinaryEncoding<Monomial<Recur>>{});
    case 3: return f(Linear<Binomial<Recur>>{});
    case 4: return f(InvLinear<Binomial<Recur>>{});
    default: return f(AutoSelectedEncoding<false>{});
  }
}

}  // namespace range_poly
}  // namespace libkavit
