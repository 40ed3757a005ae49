// Building a matrix in one pass from flat data or from rows.
//
// Flat data of a matrix of size n is either the full n x n matrix row after
// row (n*n values) or its packed upper triangle in storage order
// (n(n+1)/2 values). Rows are either n rows of n values (square) or rows of
// n, n-1, ..., 1 values each starting at the diagonal (triangular). Values
// left of the diagonal in the full and square forms are never read: the
// matrix keeps the upper triangle only.
//
// Sources are read through small adaptors so that arrays, vectors and
// sequences of another language share the algorithm:
//   flat:  a length and value_at(p), the element at position p;
//   rows:  rows.size(), rows.row(k) giving a row with size() and [p].
// Every element read goes through CellFrom<T>, whatever its type.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/matrix.hpp"

namespace libkavit {

template <class M, class ValueAt>
M MatrixFromFlat(std::size_t n, std::size_t length, ValueAt&& value_at) {
  using T = typename M::value_type;
  M m(n, typename M::Uninitialised{});  // also refuses sizes whose products would overflow
  const bool full = length == n * n;
  if (!full && length != m.cell_count()) throw std::invalid_argument(kMatrixSizeMismatch);
  T* out = m.data();
  if (full) {
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t p = i * n + i, e = (i + 1) * n; p < e; ++p) *out++ = CellFrom<T>(value_at(p));
  } else {
    for (std::size_t p = 0, e = m.cell_count(); p < e; ++p) *out++ = CellFrom<T>(value_at(p));
  }
  return m;
}

template <class M, class Rows>
  requires requires(Rows& r) { r.row(std::size_t(0)).size(); }
M MatrixFromRows(Rows&& rows) {
  using T = typename M::value_type;
  const std::size_t n = rows.size();
  M m(n, typename M::Uninitialised{});
  bool square = true;
  for (std::size_t k = 0; k < n && square; ++k) square = rows.row(k).size() == n;
  if (!square) {
    for (std::size_t k = 0; k < n; ++k)
      if (rows.row(k).size() != n - k) throw std::invalid_argument(kMatrixSizeMismatch);
  }
  T* out = m.data();
  for (std::size_t i = 0; i < n; ++i) {
    auto&& r = rows.row(i);
    const std::size_t first = square ? i : 0;
    for (std::size_t p = first, e = first + (n - i); p < e; ++p) *out++ = CellFrom<T>(r[p]);
  }
  return m;
}

// Rows held as vectors, e.g. a converted nested list.
template <class E>
struct VectorRows {
  const std::vector<std::vector<E>>& rows;
  std::size_t size() const noexcept { return rows.size(); }
  const std::vector<E>& row(std::size_t k) const noexcept { return rows[k]; }
};
template <class E>
VectorRows(const std::vector<std::vector<E>>&) -> VectorRows<E>;

template <class M, class E>
M MatrixFromFlat(std::size_t n, const std::vector<E>& values) {
  return MatrixFromFlat<M>(n, values.size(), [&](std::size_t p) { return values[p]; });
}
template <class M, class E>
M MatrixFromRows(const std::vector<std::vector<E>>& rows) {
  return MatrixFromRows<M>(VectorRows<E>{rows});
}

}  // namespace libkavit
