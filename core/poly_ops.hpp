// Arithmetic of polynomials: sums, differences, products, scalar products,
// quotients and powers. Every coefficient enters a table through AddTerm, so
// no result ever holds a coefficient that the zero rule calls zero.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/poly.hpp"
#include "core/slot_order.hpp"

namespace libkavit {

// ---- addition ----------------------------------------------------------

namespace detail {
// Adds f(c) for every term of `from` into `into`. A large table walked into
// a large one goes in about front to back, and fetches ahead.
template <class V, class C, class F>
void AddEach(Poly<V, C>& into, const Poly<V, C>& from, F f) {
  slot_order_detail::FetchAhead ahead(into, from.size());
  if (!ahead.On()) {
    for (const auto& [t, c] : from.terms) into.AddTerm(t, f(c));
    return;
  }
  for (const auto& [t, c] : from.terms) ahead.Inserted(into.AddTermAt(t, f(c)));
}
}  // namespace detail

template <class V, class C>
Poly<V, C>& operator+=(Poly<V, C>& a, const Poly<V, C>& b) {
  if (&a == &b) {
    // Every term meets itself: only coefficients change.
    boost::unordered::erase_if(a.terms.Mutable(), [](auto& e) {
      e.second = AddCoef(e.second, e.second);
      return IsZero(e.second);
    });
    return a;
  }
  a.terms.reserve(a.terms.size() + b.terms.size());
  detail::AddEach(a, b, [](C c) { return c; });
  return a;
}

template <class V, class C>
Poly<V, C>& operator+=(Poly<V, C>& a, Poly<V, C>&& b) {
  if (&a == &b) return a += static_cast<const Poly<V, C>&>(b);
  if (a.terms.empty()) {
    // Taking over the storage is equivalent and avoids rehashing; the
    // right operand is left unchanged, as for the const form.
    char s = a.symbol;
    a.terms = b.terms;
    a.symbol = s;
    return a;
  }
  return a += static_cast<const Poly<V, C>&>(b);
}

// Fresh sum with the default symbol.
template <class V, class C>
Poly<V, C> operator+(const Poly<V, C>& a, const Poly<V, C>& b) {
  Poly<V, C> r;
  r.terms.reserve(a.terms.size() + b.terms.size());
  detail::AddEach(r, a, [](C c) { return c; });
  detail::AddEach(r, b, [](C c) { return c; });
  return r;
}

template <class V, class C>
void NegateInPlace(Poly<V, C>& p) {
  for (auto& e : p.terms.Mutable()) e.second = NegCoef(e.second);
}

template <class V, class C>
Poly<V, C> operator-(const Poly<V, C>& a) {
  Poly<V, C> r(a);
  NegateInPlace(r);
  return r;
}
template <class V, class C>
Poly<V, C> operator-(Poly<V, C>&& a) {
  NegateInPlace(a);
  return std::move(a);
}

// a - b with a only read carries the symbol of b.
template <class V, class C>
Poly<V, C> operator-(const Poly<V, C>& a, const Poly<V, C>& b) {
  Poly<V, C> r = -b;
  r += a;
  return r;
}
template <class V, class C>
Poly<V, C> operator-(const Poly<V, C>& a, Poly<V, C>&& b) {
  NegateInPlace(b);
  b += a;
  return std::move(b);
}
// Both taken over: the result is built in the left operand.
template <class V, class C>
Poly<V, C> operator-(Poly<V, C>&& a, Poly<V, C>&& b) {
  NegateInPlace(b);
  a += b;
  b.Clear();
  return std::move(a);
}

template <class V, class C>
Poly<V, C>& operator-=(Poly<V, C>& a, const Poly<V, C>& b) {
  if (&a == &b) {
    a.Clear();
    return a;
  }
  a.terms.reserve(a.terms.size() + b.terms.size());
  detail::AddEach(a, b, [](C c) { return NegCoef(c); });
  return a;
}

// ---- constants -----------------------------------------------------------

template <class V, class C>
Poly<V, C>& operator+=(Poly<V, C>& a, int n) {
  a.AddTerm(Term(), ToCoefficient<C>(n));
  return a;
}
template <class V>
Poly<V, double>& operator+=(Poly<V, double>& a, double x) {
  a.AddTerm(Term(), x);
  return a;
}
template <class V, class C>
Poly<V, C>& AddConstant(Poly<V, C>& a, C n) {
  a.AddTerm(Term(), n);
  return a;
}
template <class V, class C>
Poly<V, C> operator+(const Poly<V, C>& a, int n) {
  Poly<V, C> r(a);
  r += n;
  return r;
}
template <class V>
Poly<V, double> operator+(const Poly<V, double>& a, double x) {
  Poly<V, double> r(a);
  r += x;
  return r;
}
template <class V, class C>
Poly<V, C> operator-(const Poly<V, C>& a, int n) {
  Poly<V, C> r(a);
  r.AddTerm(Term(), NegCoef(ToCoefficient<C>(n)));
  return r;
}
// n - b, b taken over: carries b's symbol.
template <class V, class C>
Poly<V, C> operator-(int n, Poly<V, C>&& b) {
  NegateInPlace(b);
  b += n;
  return std::move(b);
}

// ---- single nodes (used by the quadratizers) ----------------------------

template <class V, class C>
Poly<V, C> operator+(Poly<V, C>&& a, const TermNode<C>& n) {
  a.AddTerm(n.term, n.coefficient);
  return std::move(a);
}
template <class V, class C>
Poly<V, C> operator-(Poly<V, C>&& a, TermNode<C> n) {
  a.AddTerm(std::move(n.term), NegCoef(n.coefficient));
  return std::move(a);
}
template <class V, class C>
Poly<V, C>& operator-=(Poly<V, C>& a, TermNode<C> n) {
  a.AddTerm(std::move(n.term), NegCoef(n.coefficient));
  return a;
}

// ---- products ------------------------------------------------------------

// Product into a fresh table (or one emptied for reuse): n*m term products
// and as many insertions.
template <class V, class C>
void MultiplyInto(Poly<V, C>& r, const Poly<V, C>& a, const Poly<V, C>& b) {
  r.terms.reserve(r.terms.size() + std::min<std::size_t>(a.terms.size() * b.terms.size(), 1u << 20));
  for (const auto& [ta, ca] : a.terms) {
    for (const auto& [tb, cb] : b.terms) {
      C c = MulCoef(ca, cb);
      if (IsZero(c)) continue;
      r.AddTerm(MergeIndices<V>(ta, tb), c);
    }
  }
}

template <class V, class C>
Poly<V, C> operator*(const Poly<V, C>& a, const Poly<V, C>& b) {
  Poly<V, C> r;
  MultiplyInto(r, a, b);
  return r;
}

// The product is built aside and only then replaces the target's table, so
// p *= p squares p and a failure leaves the target as it was.
template <class V, class C>
Poly<V, C>& operator*=(Poly<V, C>& a, const Poly<V, C>& b) {
  Poly<V, C> r;
  MultiplyInto(r, a, b);
  a.terms = std::move(r.terms);
  return a;
}

// Each stored coefficient times a factor into `r`, a fresh polynomial (or
// one emptied for reuse).
template <class R, class V, class C, class F>
void ScaleInto(R& r, const Poly<V, C>& a, F f) {
  r.terms.reserve(a.terms.size());
  for (const auto& [t, c] : a.terms) r.AddTerm(t, f(c));
}

// The same into a fresh polynomial with the default symbol of R's kind.
template <class R, class V, class C, class F>
R ScaledCopy(const Poly<V, C>& a, F f) {
  R r;
  ScaleInto(r, a, f);
  return r;
}

// a * n into `r`, fresh as for ScaleInto.
template <class V, class C>
void MultiplyInto(Poly<V, C>& r, const Poly<V, C>& a, int n) {
  if (n == 0 || a.empty()) return;
  C f = ToCoefficient<C>(n);
  ScaleInto(r, a, [f](C c) { return MulCoef(c, f); });
}

template <class V, class C>
Poly<V, C> operator*(const Poly<V, C>& a, int n) {
  Poly<V, C> r;
  MultiplyInto(r, a, n);
  return r;
}
template <class V, class C>
Poly<V, C> operator*(int n, const Poly<V, C>& a) {
  return a * n;
}

template <class V, class C>
Poly<V, C>& operator*=(Poly<V, C>& a, int n) {
  if (n == 0) {
    a.Clear();
    return a;
  }
  C f = ToCoefficient<C>(n);
  // Integer products can wrap to zero, which the zero rule forbids storing.
  boost::unordered::erase_if(a.terms.Mutable(), [f](auto& e) {
    e.second = MulCoef(e.second, f);
    return IsZero(e.second);
  });
  return a;
}

// Product with a real factor: a fresh real polynomial with the default
// symbol; a negligible factor gives the empty polynomial. A NaN factor is not
// zero: a real polynomial keeps every term with a NaN coefficient, as it does
// when divided by NaN. An integer polynomial's product with NaN stays empty.
template <class V, class C>
void MultiplyInto(Poly<V, double>& r, const Poly<V, C>& a, double x) {
  if (std::fabs(x) <= kZeroThreshold || a.empty()) return;
  if (std::is_same_v<C, int> && std::isnan(x)) return;
  ScaleInto(r, a, [x](C c) { return static_cast<double>(c) * x; });
}

template <class V, class C>
Poly<V, double> operator*(const Poly<V, C>& a, double x) {
  Poly<V, double> r;
  MultiplyInto(r, a, x);
  return r;
}

template <class V>
Poly<V, double>& operator*=(Poly<V, double>& a, double f) {
  if (std::fabs(f) <= kZeroThreshold) {
    a.Clear();
    return a;
  }
  boost::unordered::erase_if(a.terms.Mutable(), [f](auto& e) {
    e.second *= f;
    return IsZero(e.second);
  });
  return a;
}

template <class V, class C>
Poly<V, double> operator/(const Poly<V, C>& a, double d) {
  return ScaledCopy<Poly<V, double>>(a, [d](C c) { return static_cast<double>(c) / d; });
}

template <class V>
Poly<V, int> operator/(const Poly<V, int>& a, int d) {
  if (d == 0) throw ZeroDivisionError("integer division by zero");
  return ScaledCopy<Poly<V, int>>(a, [d](int c) { return DivInt(c, d); });
}

// In-place quotient; the target keeps its symbol.
template <class V>
Poly<V, double>& operator/=(Poly<V, double>& a, double d) {
  boost::unordered::erase_if(a.terms.Mutable(), [d](auto& e) {
    e.second /= d;
    return IsZero(e.second);
  });
  return a;
}
template <class V>
Poly<V, int>& operator/=(Poly<V, int>& a, int d) {
  if (d == 0) throw ZeroDivisionError("integer division by zero");
  if (d == -1) {
    for (auto& e : a.terms) DivInt(e.second, d);  // refuses INT_MIN before anything changes
  }
  boost::unordered::erase_if(a.terms.Mutable(), [d](auto& e) {
    e.second = DivInt(e.second, d);
    return e.second == 0;
  });
  return a;
}

// An integer polynomial set to the truncated coefficients of a real one; the
// target keeps its symbol. Every coefficient is converted before the target
// changes, so a refused value leaves it as it was.
template <class V>
void AssignTruncated(Poly<V, int>& target, const Poly<V, double>& source) {
  Poly<V, int> r;
  r.terms.reserve(source.terms.size());
  for (const auto& [t, c] : source.terms) r.AddTerm(t, RealToInt(c));
  target.terms = std::move(r.terms);
}

// Real copy of any polynomial, with the default symbol of its kind.
template <class V, class C>
Poly<V, double> ToReal(const Poly<V, C>& a) {
  return ScaledCopy<Poly<V, double>>(a, [](C c) { return static_cast<double>(c); });
}

namespace pow_detail {
// True when two tables hold the same entries in the same iteration order
// (coefficients compared bit for bit, so NaN matches NaN): a product built
// from either is then built identically.
template <class V, class C>
bool SameSequence(const Poly<V, C>& a, const Poly<V, C>& b) {
  if (a.size() != b.size()) return false;
  auto i = a.terms.begin();
  for (auto j = b.terms.begin(); j != b.terms.end(); ++i, ++j) {
    if (!(i->first == j->first)) return false;
    if (std::memcmp(&i->second, &j->second, sizeof(C)) != 0) return false;
  }
  return true;
}
}  // namespace pow_detail

// The n-th power, the same polynomial as n - 1 multiplications with the
// operand. Integer coefficients form a ring (they wrap modulo 2^32), so their
// powers are made by repeated squaring. Real products round, so their powers
// keep multiplying by the operand, but stop as soon as a power repeats the
// one or two before it (x * x == x, s * s * s == s, a coefficient run to
// infinity or to zero): from there on the powers cycle, and the rest is read
// off the cycle. x ** (2**31 - 1) thus takes one multiplication.
template <class V, class C>
Poly<V, C> Pow(const Poly<V, C>& a, std::size_t n) {
  if (n == 0) return Poly<V, C>::one;
  Poly<V, C> r(a);
  if constexpr (std::is_same_v<C, int>) {
    Poly<V, C> base(a);
    std::size_t rest = n - 1;
    while (rest > 0) {
      if (rest & 1) r *= base;
      rest >>= 1;
      if (rest > 0) base *= base;
    }
    return r;
  } else {
    Poly<V, C> before;  // a^(i - 1), once i >= 2
    for (std::size_t i = 1; i < n; ++i) {
      Poly<V, C> next;
      MultiplyInto(next, r, a);  // a^(i + 1)
      if (pow_detail::SameSequence(next, r)) return r;
      if (i >= 2 && pow_detail::SameSequence(next, before)) {
        // a^(i - 1), a^i, a^(i - 1), ...: a^n is next when n - (i + 1) is even.
        if ((n - i - 1) % 2 == 0) r.terms = std::move(next.terms);
        return r;
      }
      before.terms = std::move(r.terms);
      r.terms = std::move(next.terms);
    }
    return r;
  }
}

}  // namespace libkavit
