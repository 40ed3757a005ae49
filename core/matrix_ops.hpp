// Cell-wise arithmetic of coefficient matrices of one kind.
//
// A result is real when either operand is real, integer when both are.
// Integer cells use the 32-bit wrapping arithmetic of the polynomials.
// Sums and differences of matrices of different sizes take the larger size
// (missing cells count as 0), so no cell of either operand is dropped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "core/coefficient.hpp"
#include "core/matrix.hpp"

namespace libkavit {

template <class A, class B>
using CommonCell = std::conditional_t<std::is_same_v<A, double> || std::is_same_v<B, double>, double, int>;

namespace detail {
template <class R, class V, class A, class B, class Op>
CoefficientMatrix<V, R> CombineCells(const CoefficientMatrix<V, A>& l, const CoefficientMatrix<V, B>& r, Op op) {
  const std::size_t nl = l.size(), nr = r.size(), n = std::max(nl, nr);
  CoefficientMatrix<V, R> out(n, typename CoefficientMatrix<V, R>::Uninitialised{});
  for (std::size_t i = 0; i < n; ++i) {
    R* o = out.row(i);
    const A* pl = i < nl ? l.row(i) : nullptr;
    const B* pr = i < nr ? r.row(i) : nullptr;
    for (std::size_t j = i; j < n; ++j) {
      R a = j < nl ? static_cast<R>(pl[j - i]) : R(0);
      R b = j < nr ? static_cast<R>(pr[j - i]) : R(0);
      o[j - i] = op(a, b);
    }
  }
  return out;
}

template <class R, class V, class A, class F>
CoefficientMatrix<V, R> MapCells(const CoefficientMatrix<V, A>& m, F f) {
  CoefficientMatrix<V, R> out(m.size(), typename CoefficientMatrix<V, R>::Uninitialised{});
  std::transform(m.data(), m.data() + m.cell_count(), out.data(), f);
  return out;
}

inline double SubCoef(double a, double b) noexcept { return a - b; }
inline int SubCoef(int a, int b) noexcept { return AddCoef(a, NegCoef(b)); }
}  // namespace detail

template <class V, class A, class B>
CoefficientMatrix<V, CommonCell<A, B>> operator+(const CoefficientMatrix<V, A>& l, const CoefficientMatrix<V, B>& r) {
  using R = CommonCell<A, B>;
  return detail::CombineCells<R>(l, r, [](R a, R b) { return AddCoef(a, b); });
}

template <class V, class A, class B>
CoefficientMatrix<V, CommonCell<A, B>> operator-(const CoefficientMatrix<V, A>& l, const CoefficientMatrix<V, B>& r) {
  using R = CommonCell<A, B>;
  return detail::CombineCells<R>(l, r, [](R a, R b) { return detail::SubCoef(a, b); });
}

// In place: the sum is built apart and then swapped in, so the left operand
// is unchanged if building it fails. An integer matrix does not take a real
// right operand in place (no operator is defined for it).
template <class V, class T, class B, std::enable_if_t<std::is_same_v<CommonCell<T, B>, T>, int> = 0>
CoefficientMatrix<V, T>& operator+=(CoefficientMatrix<V, T>& l, const CoefficientMatrix<V, B>& r) {
  auto sum = l + r;
  l.swap(sum);
  return l;
}
template <class V, class T, class B, std::enable_if_t<std::is_same_v<CommonCell<T, B>, T>, int> = 0>
CoefficientMatrix<V, T>& operator-=(CoefficientMatrix<V, T>& l, const CoefficientMatrix<V, B>& r) {
  auto difference = l - r;
  l.swap(difference);
  return l;
}

// Scaling by a number: int factor of an int matrix wraps; any other pair is
// real.
template <class V, class A, class X, std::enable_if_t<std::is_arithmetic_v<X>, int> = 0>
CoefficientMatrix<V, CommonCell<A, X>> operator*(const CoefficientMatrix<V, A>& m, X x) {
  using R = CommonCell<A, X>;
  const R f = static_cast<R>(x);
  return detail::MapCells<R>(m, [f](A c) { return MulCoef(static_cast<R>(c), f); });
}
template <class V, class A, class X, std::enable_if_t<std::is_arithmetic_v<X>, int> = 0>
CoefficientMatrix<V, CommonCell<A, X>> operator*(X x, const CoefficientMatrix<V, A>& m) {
  return m * x;
}

// True division is always real (IEEE: a zero divisor gives infinities and NaN).
template <class V, class A>
CoefficientMatrix<V, double> operator/(const CoefficientMatrix<V, A>& m, double x) {
  return detail::MapCells<double>(m, [x](A c) { return static_cast<double>(c) / x; });
}

template <class V, class T, class X, std::enable_if_t<std::is_same_v<CommonCell<T, X>, T>, int> = 0>
CoefficientMatrix<V, T>& operator*=(CoefficientMatrix<V, T>& m, X x) {
  const T f = static_cast<T>(x);
  for (T* p = m.data(), *e = p + m.cell_count(); p != e; ++p) *p = MulCoef(*p, f);
  return m;
}
template <class V>
CoefficientMatrix<V, double>& operator/=(CoefficientMatrix<V, double>& m, double x) {
  for (double *p = m.data(), *e = p + m.cell_count(); p != e; ++p) *p /= x;
  return m;
}

namespace detail {
// Refuses a divisor that some cell cannot be divided by before any cell changes.
template <class V>
void CheckFloorDivisor(const CoefficientMatrix<V, int>& m, int k) {
  if (m.cell_count() == 0) return;
  if (k == 0) throw ZeroDivisionError("integer division by zero");
  if (k == -1)
    for (const int* p = m.data(), *e = p + m.cell_count(); p != e; ++p) DivInt(*p, k);
}
}  // namespace detail

// Integer quotient of every cell, truncated toward zero. A matrix without
// cells divides nothing and accepts any divisor.
template <class V>
CoefficientMatrix<V, int> FloorDivide(const CoefficientMatrix<V, int>& m, int k) {
  detail::CheckFloorDivisor(m, k);
  return detail::MapCells<int>(m, [k](int c) { return DivInt(c, k); });
}
template <class V>
CoefficientMatrix<V, int>& FloorDivideInPlace(CoefficientMatrix<V, int>& m, int k) {
  detail::CheckFloorDivisor(m, k);
  for (int *p = m.data(), *e = p + m.cell_count(); p != e; ++p) *p = DivInt(*p, k);
  return m;
}

}  // namespace libkavit
