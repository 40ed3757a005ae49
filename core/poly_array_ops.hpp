// Element-wise operations of polynomial arrays and their views: one partner
// for every element, or a second operand paired element by element under
// numpy's broadcasting rule.
//
// Results are computed in full into a new row-major container before anything
// is written, so an operand that shares elements with the target (the target
// itself, or a view of it) is always read with its old values, and a failure
// leaves the target as it was. Operands are read in place through their own
// strides; none is copied to be read.
#pragma once

#include <xtensor/xarray.hpp>
#include <xtensor/xexception.hpp>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "core/poly_array.hpp"
#include "core/poly_python_support.hpp"
#include "core/polynomial.hpp"

namespace libkavit {

// numpy's broadcast of two shapes: aligned at their last axes, a missing
// axis counting as extent 1; each aligned pair must be equal or hold a 1, and
// the result takes the other extent (so 0 pairs only with 0 or 1).
inline ArrayShape BroadcastShape(const ArrayShape& a, const ArrayShape& b) {
  const ArrayShape& longer = a.size() >= b.size() ? a : b;
  const ArrayShape& shorter = a.size() >= b.size() ? b : a;
  ArrayShape s(longer);
  const std::size_t lead = longer.size() - shorter.size();
  for (std::size_t j = 0; j < shorter.size(); ++j) {
    std::size_t& e = s[lead + j];
    const std::size_t f = shorter[j];
    if (e == f || f == 1) continue;
    if (e != 1) throw BroadcastError(kIncompatibleDimensions, a, b);
    e = f;
  }
  return s;
}

// An operand as the kernels read it: its element storage and the window of it
// that holds the operand's elements.
template <class T>
struct ReadWindow {
  using value_type = T;
  const T* data;
  ArrayShape shape;
  ArrayStrides strides;
  std::size_t offset;
};

template <class P>
ReadWindow<P> ReadOf(const PolyArray<P>& a) {
  return {a.values().data(), a.shape(), a.strides(), 0};
}
template <class P, int D>
ReadWindow<P> ReadOf(const PolyArrayView<P, D>& v) {
  return {v.storage()->data(), v.shape(), v.strides(), v.offset()};
}
// A container: converted operands, and arrays of numbers (divisors).
template <class T>
ReadWindow<T> ReadOf(const xt::xarray<T>& c) {
  return {c.data(), ArrayShape(c.shape().begin(), c.shape().end()), ArrayStrides(c.strides().begin(), c.strides().end()),
          0};
}

namespace detail {

// The steps of w's storage offset along each axis of the broadcast shape s:
// 0 on an axis that w lacks or stretches from extent 1.
template <class T>
ArrayStrides BroadcastSteps(const ReadWindow<T>& w, const ArrayShape& s) {
  ArrayStrides steps(s.size(), 0);
  const std::size_t lead = s.size() - w.shape.size();
  for (std::size_t j = 0; j < w.shape.size(); ++j)
    if (w.shape[j] != 1) steps[lead + j] = w.strides[j];
  return steps;
}

// True when the steps walk the positions of s as consecutive elements.
inline bool Consecutive(const ArrayShape& s, const ArrayStrides& steps) {
  std::ptrdiff_t step = 1;
  for (std::size_t k = s.size(); k-- > 0;) {
    if (s[k] == 1) continue;
    if (steps[k] != step) return false;
    step *= static_cast<std::ptrdiff_t>(s[k]);
  }
  return true;
}

}  // namespace detail

// Calls f(k, offset in a, offset in b) for every position k of the broadcast
// shape s, in row-major order: one linear pass when both operands lie
// row-major over s, else a walk over the multi-index with each operand's
// steps.
template <class A, class B, class F>
void ForEachBroadcastPair(const ArrayShape& s, const ReadWindow<A>& a, const ReadWindow<B>& b, F&& f) {
  const std::size_t n = ElementCountOf(s);
  if (n == 0) return;
  const ArrayStrides sa = detail::BroadcastSteps(a, s), sb = detail::BroadcastSteps(b, s);
  if (detail::Consecutive(s, sa) && detail::Consecutive(s, sb)) {
    for (std::size_t k = 0; k < n; ++k) f(k, a.offset + k, b.offset + k);
    return;
  }
  const std::size_t dim = s.size();
  ArrayShape index(dim, 0);
  std::ptrdiff_t oa = static_cast<std::ptrdiff_t>(a.offset), ob = static_cast<std::ptrdiff_t>(b.offset);
  for (std::size_t k = 0; k < n; ++k) {
    f(k, static_cast<std::size_t>(oa), static_cast<std::size_t>(ob));
    for (std::size_t i = dim; i-- > 0;) {
      if (++index[i] < s[i]) {
        oa += sa[i];
        ob += sb[i];
        break;
      }
      oa -= static_cast<std::ptrdiff_t>(s[i] - 1) * sa[i];
      ob -= static_cast<std::ptrdiff_t>(s[i] - 1) * sb[i];
      index[i] = 0;
    }
  }
}

template <class L>
using ElementOf = std::remove_const_t<typename decltype(ReadOf(std::declval<const L&>()))::value_type>;

// op(left element, right element) at every position of the broadcast shape
// of the two operands, into a new container of that shape. Incompatible
// shapes raise the broadcast error before any element is computed.
template <class L, class Rt, class Op>
PolyContainer<ElementOf<L>> Combine(const L& left, const Rt& right, Op&& op) {
  const auto a = ReadOf(left);
  const auto b = ReadOf(right);
  const ArrayShape s = BroadcastShape(a.shape, b.shape);
  PolyContainer<ElementOf<L>> out = PolyContainer<ElementOf<L>>::from_shape(s);
  auto* o = out.data();
  ForEachBroadcastPair(s, a, b, [&](std::size_t k, std::size_t ia, std::size_t ib) { o[k] = op(a.data[ia], b.data[ib]); });
  return out;
}

// f of every element of the receiver, in its row-major order, into a new
// container of its shape.
template <class R, class F>
PolyContainer<typename R::Element> Map(const R& r, F&& f) {
  using P = typename R::Element;
  PolyContainer<P> out = PolyContainer<P>::from_shape(r.shape());
  P* o = out.data();
  ForEachElement(r, [&](const P& e) { *o++ = f(e); });
  return out;
}

// Replaces every element of the receiver, in its row-major order, by f of
// itself; each result takes the element's place whole (terms and symbol).
template <class R, class F>
void Update(const R& r, F&& f) {
  using P = typename R::Element;
  ForEachElement(r, [&](P& e) { e = f(e); });
}

// The receiver's elements replaced, in its row-major order, by those of a
// container of its shape.
template <class R>
void WriteBack(const R& r, PolyContainer<typename R::Element>&& c) {
  using P = typename R::Element;
  P* src = c.data();
  ForEachElement(r, [&](P& e) { e = std::move(*src++); });
}

// A partner that is one of the receiver's own elements (an element handed out
// in place) would change while the receiver is updated; such a partner is
// read from a copy taken first, so every element meets the same value.
template <class R, class X>
const X& StablePartner(const R& r, const X& x, std::optional<X>& keep) {
  if constexpr (std::is_same_v<X, typename R::Element>) {
    const auto* first = r.storage()->data();
    const auto* last = first + r.storage()->size();
    if (&x >= first && &x < last) return keep.emplace(x);
  }
  return x;
}

// Every element e of the receiver replaced by op(e, x).
template <class R, class X, class Op>
void UpdateWith(const R& r, const X& x, Op&& op) {
  std::optional<X> keep;
  const X& partner = StablePartner(r, x, keep);
  Update(r, [&](const typename R::Element& e) { return op(e, partner); });
}

// As UpdateWith, but every result is computed before the first element is
// written: for operations that may refuse an element.
template <class R, class X, class Op>
void UpdateAllOrNothing(const R& r, const X& x, Op&& op) {
  WriteBack(r, Map(r, [&](const typename R::Element& e) { return op(e, x); }));
}

// array op= operand: the array takes the broadcast shape. Elements of an
// unchanged shape are written where they lie, so views and elements handed
// out in place see them; a new shape gives the array new storage and leaves
// the old one to the views that still read it.
template <class P, class Rt, class Op>
void CombineInPlace(PolyArray<P>& a, const Rt& right, Op&& op) {
  PolyContainer<P> c = Combine(a, right, op);
  if (c.shape() == a.shape()) WriteBack(a, std::move(c));
  else a.Replace(std::move(c));
}

// view op= operand: a view never changes its shape, so the broadcast shape
// must be the view's own. More axes are refused; stretching an axis of
// extent 1 would write outside the view and is refused too, except towards
// extent 0, which leaves nothing to write.
template <class P, int D, class Rt, class Op>
void CombineInPlace(const PolyArrayView<P, D>& v, const Rt& right, Op&& op) {
  const ArrayShape rs = ReadOf(right).shape;
  const ArrayShape s = BroadcastShape(v.shape(), rs);
  if (s.size() > v.dimension()) throw BroadcastError(kBroadcastExceedsTarget, v.shape(), rs);
  if (s != v.shape()) {
    if (ElementCountOf(s) == 0) return;
    throw BroadcastError(kIncompatibleDimensions, v.shape(), rs);
  }
  WriteBack(v, Combine(v, right, op));
}

// ---- element operations ------------------------------------------------------
// e is the receiver's element, o its partner. Each returns the new element;
// the symbol it carries is the core operation's: a fresh sum, product or
// quotient has the default symbol, a difference e - o the symbol of o.

namespace elementwise {

struct Sum {
  template <class P>
  P operator()(const P& e, const P& o) const { return e + o; }
};
// The partner added first; the same value as Sum.
struct SumPartnerFirst {
  template <class P>
  P operator()(const P& e, const P& o) const { return o + e; }
};
struct Difference {
  template <class P>
  P operator()(const P& e, const P& o) const { return e - o; }
};
// o - e as the element negated by the integer -1 (a fresh polynomial), then
// summed with the partner: NegatedSum adds o to it, NegatedSumPartnerFirst
// it to o.
struct NegatedSum {
  template <class P>
  P operator()(const P& e, const P& o) const { return (e * -1) + o; }
};
struct NegatedSumPartnerFirst {
  template <class P>
  P operator()(const P& e, const P& o) const { return o + (e * -1); }
};
struct Product {
  template <class P>
  P operator()(const P& e, const P& o) const { return e * o; }
};
struct Or {
  template <class P>
  P operator()(const P& e, const P& o) const { return e | o; }
};
struct Xor {
  template <class P>
  P operator()(const P& e, const P& o) const { return e ^ o; }
};
struct Not {
  template <class P>
  P operator()(const P& e) const { return ~e; }
};

// e divided by a number d. Real coefficients take the IEEE quotient (no test
// of d). Integer coefficients divided by an integer truncate toward zero;
// divided by a real they take the truncated real quotient. Integer division
// by zero raises ZeroDivisionError, and a quotient no 32-bit integer holds
// (INT_MIN / -1, a real quotient out of range) is refused.
struct Quotient {
  template <class V, class C, class D>
  Poly<V, C> operator()(const Poly<V, C>& e, D d) const {
    if constexpr (std::is_same_v<C, double>) {
      return e / static_cast<double>(d);
    } else if constexpr (std::is_same_v<D, int>) {
      return e / d;
    } else {
      // The element keeps its own symbol, as with an integer divisor.
      Poly<V, int> r;
      r.symbol = e.symbol;
      AssignTruncated(r, libkavit::Quotient(e, static_cast<double>(d)));
      return r;
    }
  }
};

// e to a power fixed for the whole call; a negative exponent is refused
// before any element is computed.
class Power {
 public:
  explicit Power(int n) {
    if (n < 0) throw std::invalid_argument("exponent value must be greater than or equal to 0");
    n_ = static_cast<std::size_t>(n);
  }
  template <class P>
  P operator()(const P& e) const { return Pow(e, n_); }

 private:
  std::size_t n_ = 0;
};

}  // namespace elementwise

}  // namespace libkavit
