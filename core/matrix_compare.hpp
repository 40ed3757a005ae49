// Equality of a matrix with another matrix or with rows of data.
//
// Only stored cells (i <= j) take part. Data rows spell the matrix as the
// square form with zeros below the diagonal (what to_numpy produces). Two
// integers must be equal; a pair with a real side matches within 1e-10.
// NaN never matches anything: a matrix holding NaN equals nothing.
#pragma once

#include <cmath>
#include <cstddef>
#include <type_traits>

#include "core/matrix.hpp"

namespace libkavit {

// The real tolerance as single precision, for float32 data compared in its
// own precision.
inline constexpr float kFloatZeroThreshold = static_cast<float>(kZeroThreshold);

namespace detail {
// Integer equality by value, without wrap-around between widths or signs.
template <class A, class B>
constexpr bool SameInteger(A a, B b) noexcept {
  if constexpr (std::is_signed_v<A> == std::is_signed_v<B>) {
    return a == b;
  } else if constexpr (std::is_signed_v<A>) {
    return a >= 0 && static_cast<unsigned long long>(a) == static_cast<unsigned long long>(b);
  } else {
    return b >= 0 && static_cast<unsigned long long>(a) == static_cast<unsigned long long>(b);
  }
}
}  // namespace detail

// An element below the diagonal, where the matrix has no cell.
template <class E>
bool ElementIsZero(E x) noexcept {
  if constexpr (std::is_integral_v<E>) return x == 0;
  else if constexpr (std::is_same_v<E, float>) return std::fabs(x) <= kFloatZeroThreshold;
  else return std::fabs(static_cast<double>(x)) <= kZeroThreshold;
}

// An element on or above the diagonal against the cell c.
template <class T, class E>
bool ElementMatches(E x, T c) noexcept {
  if constexpr (std::is_integral_v<E> && std::is_integral_v<T>) {
    return detail::SameInteger(x, c);
  } else if constexpr (std::is_same_v<E, float> && std::is_integral_v<T>) {
    return std::fabs(x - static_cast<float>(c)) <= kFloatZeroThreshold;
  } else {
    return std::fabs(static_cast<double>(x) - static_cast<double>(c)) <= kZeroThreshold;
  }
}

// Matrices of one kind: equal sizes and every stored cell equal (integers)
// or closer than 1e-10.
template <class V, class A, class B>
bool MatrixEqualsMatrix(const CoefficientMatrix<V, A>& a, const CoefficientMatrix<V, B>& b) noexcept {
  if (a.size() != b.size()) return false;
  const A* pa = a.data();
  const B* pb = b.data();
  for (std::size_t k = 0, e = a.cell_count(); k < e; ++k) {
    if constexpr (std::is_integral_v<A> && std::is_integral_v<B>) {
      if (pa[k] != pb[k]) return false;
    } else {
      if (!(std::fabs(static_cast<double>(pa[k]) - static_cast<double>(pb[k])) < kZeroThreshold)) return false;
    }
  }
  return true;
}

// A matrix against rows of data (see matrix_build.hpp for the row adaptor).
// Stops at the first difference: later rows and elements are not read.
//
// Reading a row or an element may run the caller's code (a Python item's
// __float__, a row's __getitem__), which may resize or write `matrix` and so
// release or change the cells a row pointer points into. The comparison reads
// a copy instead: it shares the cells, so it costs nothing, and keeps them
// alive and unchanged, since a write to `matrix` then makes cells of its own.
// The answer is for the matrix as it was when the comparison began.
template <class V, class T, class Rows>
bool MatrixEqualsRows(const CoefficientMatrix<V, T>& matrix, Rows&& rows) {
  const CoefficientMatrix<V, T> m = matrix;
  const std::size_t n = m.size();
  if (rows.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    auto&& r = rows.row(i);
    if (r.size() != n) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (!ElementIsZero(r[j])) return false;
    const T* cells = m.row(i);
    for (std::size_t j = i; j < n; ++j)
      if (!ElementMatches(r[j], cells[j - i])) return false;
  }
  return true;
}

}  // namespace libkavit
