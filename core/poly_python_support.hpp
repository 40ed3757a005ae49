// Polynomial operations the Python classes need beyond the arithmetic of a
// single flavour: sums, differences and products across coefficient types,
// the comparisons with their tolerances, renumbering of variables, strict
// evaluation and the number value of a constant polynomial.
//
// Mixed operations follow one rule for their coefficient type: the result is
// integer only when every operand is, and integer coefficients enter a real
// result exactly converted to double (through AddTerm, so the zero rule
// holds for every stored coefficient).
#pragma once

#include <boost/container/small_vector.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/missing_value.hpp"
#include "core/polynomial.hpp"

namespace libkavit {

// Coefficient type of a result computed from coefficients of types A and B.
template <class A, class B>
using CommonCoefficient = std::conditional_t<std::is_same_v<A, int> && std::is_same_v<B, int>, int, double>;

// ---- term-by-term accumulation -------------------------------------------

// Adds every term of a into r, each coefficient converted to r's type.
template <class R, class V, class C>
void AddInto(Poly<V, R>& r, const Poly<V, C>& a) {
  static_assert(std::is_same_v<R, C> || std::is_same_v<R, double>, "integer results take integer terms only");
  r.terms.reserve(r.terms.size() + a.terms.size());
  for (const auto& [t, c] : a.terms) r.AddTerm(t, static_cast<R>(c));
}

// Adds every term of a into r with its sign reversed; an integer coefficient
// entering a real result is negated after its conversion, so -2^31 gives 2^31.
template <class R, class V, class C>
void SubtractInto(Poly<V, R>& r, const Poly<V, C>& a) {
  static_assert(std::is_same_v<R, C> || std::is_same_v<R, double>, "integer results take integer terms only");
  r.terms.reserve(r.terms.size() + a.terms.size());
  for (const auto& [t, c] : a.terms) r.AddTerm(t, NegCoef(static_cast<R>(c)));
}

// ---- sums, differences, products -----------------------------------------

// Fresh sum with the default symbol: a's terms, then b's.
template <class V, class CA, class CB>
Poly<V, CommonCoefficient<CA, CB>> PolySum(const Poly<V, CA>& a, const Poly<V, CB>& b) {
  Poly<V, CommonCoefficient<CA, CB>> r;
  r.terms.reserve(a.terms.size() + b.terms.size());
  AddInto(r, a);
  AddInto(r, b);
  return r;
}

// a - b. When b already has the result's coefficient type the result starts
// as its negated copy (and keeps b's symbol); otherwise it starts empty with
// the default symbol.
template <class V, class CA, class CB>
Poly<V, CommonCoefficient<CA, CB>> PolyDifference(const Poly<V, CA>& a, const Poly<V, CB>& b) {
  using R = CommonCoefficient<CA, CB>;
  if constexpr (std::is_same_v<CB, R>) {
    Poly<V, R> r = -b;
    AddInto(r, a);
    return r;
  } else {
    Poly<V, R> r;
    r.terms.reserve(a.terms.size() + b.terms.size());
    AddInto(r, a);
    SubtractInto(r, b);
    return r;
  }
}

// Fresh product with the default symbol. Across coefficient types every
// term pair is multiplied in double precision and tested on its own.
template <class V, class CA, class CB>
Poly<V, CommonCoefficient<CA, CB>> PolyProduct(const Poly<V, CA>& a, const Poly<V, CB>& b) {
  if constexpr (std::is_same_v<CA, CB>) {
    return a * b;
  } else {
    Poly<V, double> r;
    r.terms.reserve(std::min<std::size_t>(a.terms.size() * b.terms.size(), 1u << 20));
    for (const auto& [ta, ca] : a.terms) {
      for (const auto& [tb, cb] : b.terms) {
        double c = static_cast<double>(ca) * static_cast<double>(cb);
        if (IsZero(c)) continue;
        r.AddTerm(MergeIndices<V>(ta, tb), c);
      }
    }
    return r;
  }
}

// p + c for a constant c of the result's coefficient type R: a copy of p
// (keeping its symbol) when p has type R, else p's real conversion (default
// symbol).
template <class R, class V, class C>
Poly<V, R> PlusConstant(const Poly<V, C>& p, R c) {
  if constexpr (std::is_same_v<R, C>) {
    Poly<V, R> r(p);
    r.AddTerm(Term(), c);
    return r;
  } else {
    Poly<V, R> r = ToReal(p);
    r.AddTerm(Term(), c);
    return r;
  }
}

// True quotient by a real number. An integer polynomial divided by zero is
// refused as Python refuses 1 / 0; a real one gets infinite coefficients.
template <class V, class C>
Poly<V, double> Quotient(const Poly<V, C>& p, double d) {
  if constexpr (std::is_same_v<C, int>) {
    if (d == 0.0) throw ZeroDivisionError("division by zero");
  }
  return p / d;
}

// The n-th power, refusing negative exponents.
template <class V, class C>
Poly<V, C> NonNegativePow(const Poly<V, C>& p, int n) {
  if (n < 0) throw std::invalid_argument("exponent value must be greater than or equal to 0");
  return Pow(p, static_cast<std::size_t>(n));
}

// ---- logical operations with a truth value ----------------------------------
// A truth value is never put through the formulas: each case is a copy of p,
// a constant with the default symbol, or 1 - p with p's symbol.

template <class C>
Poly<Binary, C> AndBool(const Poly<Binary, C>& p, bool b) {
  return b ? p : Poly<Binary, C>();
}
template <class C>
Poly<Binary, C> OrBool(const Poly<Binary, C>& p, bool b) {
  return b ? Poly<Binary, C>(C(1)) : p;
}
template <class C>
Poly<Binary, C> XorBool(const Poly<Binary, C>& p, bool b) {
  return b ? ~p : p;
}
template <class C>
Poly<Binary, C>& AndAssignBool(Poly<Binary, C>& p, bool b) {
  if (!b) p = Poly<Binary, C>();
  return p;
}
template <class C>
Poly<Binary, C>& OrAssignBool(Poly<Binary, C>& p, bool b) {
  if (b) p = Poly<Binary, C>(C(1));
  return p;
}
template <class C>
Poly<Binary, C>& XorAssignBool(Poly<Binary, C>& p, bool b) {
  if (b) p = ~p;
  return p;
}

// ---- comparison ---------------------------------------------------------------

namespace detail {
template <class A, class B>
bool CoefficientsEqual(A a, B b) noexcept {
  if constexpr (std::is_same_v<A, int> && std::is_same_v<B, int>) {
    return a == b;
  } else {
    // Written so that a NaN on either side compares unequal.
    return std::fabs(static_cast<double>(a) - static_cast<double>(b)) <= kZeroThreshold;
  }
}
}  // namespace detail

// Same terms with coefficients equal exactly (both integer) or within 1e-10.
// The symbols are not compared.
template <class V, class CA, class CB>
bool PolyEqual(const Poly<V, CA>& a, const Poly<V, CB>& b) {
  if (a.terms.size() != b.terms.size()) return false;
  for (const auto& [t, c] : a.terms) {
    auto it = b.terms.find(t);
    if (it == b.terms.end() || !detail::CoefficientsEqual(c, it->second)) return false;
  }
  return true;
}

// p equals a number when it is that constant: exactly for an integer number
// and an integer polynomial, within 1e-10 otherwise.
template <class V, class C, class N>
bool EqualsNumber(const Poly<V, C>& p, N x) {
  static_assert(std::is_same_v<N, int> || std::is_same_v<N, double>);
  if (p.terms.empty()) return detail::CoefficientsEqual(x, C(0));
  if (p.terms.size() != 1 || !p.terms.begin()->first.empty()) return false;
  return detail::CoefficientsEqual(x, p.terms.begin()->second);
}

// p equals a single term when p holds exactly that term with exactly that
// coefficient; an empty p equals any term whose coefficient is zero.
template <class V, class C>
bool EqualsTerm(const Poly<V, C>& p, const TermNode<C>& n) {
  if (p.terms.empty()) return IsZero(n.coefficient);
  if (p.terms.size() != 1) return false;
  const auto& [t, c] = *p.terms.begin();
  return t == n.term && c == n.coefficient;
}

// ---- queries ----------------------------------------------------------------

template <class V, class C>
bool IsNumber(const Poly<V, C>& p) noexcept {
  return p.terms.empty() || (p.terms.size() == 1 && p.terms.begin()->first.empty());
}

// True when no term has more than `degree` variables.
template <class V, class C>
bool DegreeAtMost(const Poly<V, C>& p, std::size_t degree) noexcept {
  for (const auto& [t, c] : p.terms)
    if (t.size() > degree) return false;
  return true;
}

// The value of a polynomial without variables; std::bad_cast for any other.
template <class V, class C>
C ConstantValue(const Poly<V, C>& p) {
  if (p.terms.empty()) return C(0);
  if (p.terms.size() == 1 && p.terms.begin()->first.empty()) return p.terms.begin()->second;
  throw std::bad_cast();
}

// ---- renumbering ----------------------------------------------------------------

// A fresh polynomial (default symbol) with every index i of every term
// replaced by map(i), called once per index occurrence in table order; the
// mapped index lists are normalised by V's rule and terms that meet add up.
template <class V, class C, class F>
Poly<V, C> ChangeVariables(const Poly<V, C>& p, F&& map) {
  Poly<V, C> r;
  r.terms.reserve(p.terms.size());
  boost::container::small_vector<std::uint32_t, 8> mapped;
  for (const auto& [t, c] : p.terms) {
    mapped.clear();
    for (std::uint32_t i : t.indices) mapped.push_back(map(i));
    r.AddTerm(MakeTerm<V>(mapped.begin(), mapped.end()), c);
  }
  return r;
}

// ---- calls that run the caller's code ----------------------------------------------

// p as it is now, for a call during which p may change: one that runs the
// caller's code (a callback, the collector's finalizers) or lets other
// threads run while it reads. The copy shares p's table whatever its size,
// so it holds the very terms in their order and costs a count raised, and a
// change to p meanwhile starts from a table of p's own.
template <class V, class C>
Poly<V, C> ShareForReading(Poly<V, C>& p) {
  Poly<V, C> as_begun;
  as_begun.symbol = p.symbol;
  as_begun.terms = p.terms.ShareForReading();
  return as_begun;
}

// Decoding and renumbering through a callback (a Python callable) read the
// polynomial as it was when they began. The callback may change that very
// polynomial, and a change can end the entry or the table the loop stands on
// (a second term ends a lone entry, growth moves a table): the loop reads a
// copy that shares the table, taken first.
template <class V, class C, class F>
EvalValue<C> DecodeByCallback(Poly<V, C>& p, F&& value_of) {
  const auto terms = p.terms.ShareForReading();
  return DecodeTermsWith<C>(terms, std::forward<F>(value_of));
}
template <class V, class C, class F>
Poly<V, C> ChangeVariablesByCallback(Poly<V, C>& p, F&& map) {
  return ChangeVariables(ShareForReading(p), std::forward<F>(map));
}

// ---- evaluation -------------------------------------------------------------------

// Value with variable i taking values[i], or `fallback` past the list's end.
template <class V, class C>
EvalValue<C> DecodeList(const Poly<V, C>& p, const std::vector<std::int32_t>& values, std::int32_t fallback) {
  return DecodeWith(p, [&](std::uint32_t i) { return i < values.size() ? values[i] : fallback; });
}

// Value with every variable required to have a value.
template <class V, class C>
EvalValue<C> EvaluateStrict(const Poly<V, C>& p, const std::vector<std::int32_t>& values) {
  return DecodeWith(p, [&](std::uint32_t i) {
    if (i >= values.size()) ThrowListTooSmall(p.MaxIndex(), values.size());
    return values[i];
  });
}
template <class V, class C>
EvalValue<C> EvaluateStrict(const Poly<V, C>& p, const Assignment& values) {
  return DecodeWith(p, [&](std::uint32_t i) {
    auto it = values.find(i);
    if (it == values.end()) ThrowKeyNotFound(i);
    return it->second;
  });
}

}  // namespace libkavit
