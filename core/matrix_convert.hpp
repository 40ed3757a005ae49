// Conversions between quadratic polynomials and matrices, and between the
// binary and spin forms of a matrix.
//
// The flag `ascending` chooses the correspondence of binary and spin
// variables: true is s = 2q - 1 (q = 1 is spin +1), false is s = 1 - 2q.
// Every conversion that yields a matrix returns its constant beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/coefficient.hpp"
#include "core/exact_terms.hpp"
#include "core/matrix.hpp"
#include "core/poly.hpp"
#include "core/poly_convert.hpp"

namespace libkavit {

inline constexpr const char* kNotQuadratic = "argument poly must be quadratic equation";
inline constexpr const char* kIndexBeyondSize = "variable index out of matrix range";

template <class V, class C>
using MatrixWithConstant = std::pair<MatrixOf<V, C>, C>;

// ---- polynomial to matrix ---------------------------------------------------

inline constexpr const char* kMatrixSumOverflow = "matrix coefficient does not fit a 32-bit integer";

// The polynomial added onto `start` brought to size x size: linear terms onto
// the diagonal, quadratic terms (i < j) onto cell (i, j), the constant apart.
// A term above degree two, or a variable not below `size`, is refused before
// any cell is written. The sums are the problem a solver is sent (a model's
// objective and its penalties), so an integer cell whose sum does not fit 32
// bits is refused (std::overflow_error, kMatrixSumOverflow with the cell's
// term and the value), not wrapped.
template <class V, class C>
MatrixWithConstant<V, C> ConvertToMatrix(const Poly<V, C>& p, std::size_t size, MatrixOf<V, C> start) {
  for (const auto& [t, c] : p.terms)
    if (t.size() > 2) throw std::invalid_argument(kNotQuadratic);
  for (const auto& [t, c] : p.terms)
    if (!t.empty() && t.indices.back() >= size) throw std::out_of_range(kIndexBeyondSize);
  start.Resize(size);
  C constant = C(0);
  for (const auto& [t, c] : p.terms) {
    if (t.empty()) {
      constant = AddCoef(constant, c);
    } else {
      const std::uint32_t i = t.indices[0], j = t.indices.back();
      C& cell = start(i, j);
      if constexpr (std::is_same_v<C, int>) {
        const Wide sum = static_cast<Wide>(cell) + c;
        if (!FitsInt32(sum)) ThrowDerivedOverflow<V>(kMatrixSumOverflow, DefaultSymbol<V>(), t, sum);
        cell = static_cast<int>(sum);
      } else {
        cell = AddCoef(cell, c);
      }
    }
  }
  return {std::move(start), constant};
}

// The constant of two problems added together (a model's objective and its
// penalties): integers exactly, refused as ConvertToMatrix refuses a cell
// (or with `what`, for another sum).
template <class V, class C>
C SumOfConstants(C a, C b, const char* what = kMatrixSumOverflow) {
  if constexpr (std::is_same_v<C, int>) {
    const Wide sum = static_cast<Wide>(a) + b;
    if (!FitsInt32(sum)) ThrowDerivedOverflow<V>(what, DefaultSymbol<V>(), Term(), sum);
    return static_cast<int>(sum);
  } else {
    return AddCoef(a, b);
  }
}

template <class V, class C>
MatrixWithConstant<V, C> ConvertToMatrix(const Poly<V, C>& p, std::size_t size) {
  return ConvertToMatrix(p, size, MatrixOf<V, C>());
}

// Sized for the largest variable index (size 1 for a polynomial without
// variables).
template <class V, class C>
MatrixWithConstant<V, C> ConvertToMatrix(const Poly<V, C>& p) {
  return ConvertToMatrix(p, static_cast<std::size_t>(p.MaxIndex()) + 1);
}

// ---- matrix to polynomial ---------------------------------------------------

// One term per cell that is not zero under the coefficient zero rule, no
// constant, the default symbol of the kind.
template <class V, class C>
Poly<V, C> PolyFromMatrix(const CoefficientMatrix<V, C>& m) {
  Poly<V, C> p;
  const std::size_t n = m.size();
  std::size_t nonzero = 0;
  for (const C* c = m.data(), *e = c + m.cell_count(); c != e; ++c) nonzero += !IsZero(*c);
  p.Reserve(nonzero);
  for (std::size_t i = 0; i < n; ++i) {
    const C* r = m.row(i);
    std::uint32_t ij[2] = {static_cast<std::uint32_t>(i), 0};
    if (!IsZero(r[0])) p.AddTerm(TermFromSorted(ij, ij + 1), r[0]);
    for (std::size_t j = i + 1; j < n; ++j) {
      if (IsZero(r[j - i])) continue;
      ij[1] = static_cast<std::uint32_t>(j);
      p.AddTerm(TermFromSorted(ij, ij + 2), r[j - i]);
    }
  }
  return p;
}

// A (matrix, constant) problem as one polynomial.
template <class V, class C>
Poly<V, C> PolyFromMatrix(const CoefficientMatrix<V, C>& m, C constant) {
  Poly<V, C> p = PolyFromMatrix(m);
  p.AddTerm(Term(), constant);
  return p;
}

// ---- coefficient types ------------------------------------------------------

// The real matrix of an integer one, every cell converted exactly.
template <class V>
CoefficientMatrix<V, double> ToReal(const CoefficientMatrix<V, int>& m) {
  return CoefficientMatrix<V, double>(m);
}

// ---- binary and spin forms of a matrix ----------------------------------------

// QUBO matrix Q to spin matrix J and constant c with x^T Q x = H_J(s) + c
// under x = (1 + s)/2 (ascending) or x = (1 - s)/2. An integer matrix
// converts only when every diagonal cell is even and every upper cell a
// multiple of 4: otherwise the halves and quarters are not integers and the
// result would be a different model.
template <class T>
std::pair<IsingMatrix<T>, T> ToIsingMatrix(const QuboMatrix<T>& q, bool ascending = true) {
  const std::size_t n = q.size();
  if constexpr (std::is_same_v<T, int>) {
    for (std::size_t i = 0; i < n; ++i) {
      const int* r = q.row(i);
      if (r[0] % 2 != 0) throw std::invalid_argument("integer matrix has an odd diagonal cell; its Ising form is not integral");
      for (std::size_t j = i + 1; j < n; ++j)
        if (r[j - i] % 4 != 0)
          throw std::invalid_argument("integer matrix has an off-diagonal cell that is not a multiple of 4; its Ising form is not integral");
    }
  }
  // Diagonal cells gather contributions from every row above them; they are
  // summed apart (in the same order) so that the rows are walked in sequence.
  IsingMatrix<T> j(n, typename IsingMatrix<T>::Uninitialised{});
  std::vector<T> diagonal(n, T(0));
  T c = T(0);
  for (std::size_t i = 0; i < n; ++i) {
    const T* r = q.row(i);
    T* ji = j.row(i);
    const T a = r[0] / 2;
    c = AddCoef(c, a);
    diagonal[i] = AddCoef(diagonal[i], ascending ? a : NegCoef(a));
    for (std::size_t k = i + 1; k < n; ++k) {
      const T b = r[k - i] / 4;
      const T signed_b = ascending ? b : NegCoef(b);
      ji[k - i] = AddCoef(T(0), b);
      diagonal[i] = AddCoef(diagonal[i], signed_b);
      diagonal[k] = AddCoef(diagonal[k], signed_b);
      c = AddCoef(c, b);
    }
    ji[0] = diagonal[i];
  }
  return {std::move(j), c};
}

namespace matrix_convert_detail {

// The QUBO form of a spin matrix J in the arithmetic A (T's own, or exact
// 128-bit integers): cell(i, k, value) receives the cells of row i, those
// right of the diagonal first and then the diagonal, row after row; the
// constant is returned. Diagonal cells gather contributions from every row
// above them; they are summed apart (in the same order) so that the rows
// are walked in sequence.
template <class A, class T, class Cell>
A ForEachBinaryCell(const IsingMatrix<T>& j, bool ascending, Cell&& cell) {
  const std::size_t n = j.size();
  std::vector<A> diagonal(n, A(0));
  A c = A(0);
  for (std::size_t i = 0; i < n; ++i) {
    const T* r = j.row(i);
    const A h = r[0];
    if (ascending) {
      diagonal[i] = AddCoef(diagonal[i], MulCoef(A(2), h));
      c = AddCoef(c, NegCoef(h));
    } else {
      diagonal[i] = AddCoef(diagonal[i], NegCoef(MulCoef(A(2), h)));
      c = AddCoef(c, h);
    }
    for (std::size_t k = i + 1; k < n; ++k) {
      const A w = r[k - i];
      const A twice = MulCoef(A(2), w);
      cell(i, k, AddCoef(A(0), MulCoef(A(4), w)));
      diagonal[i] = AddCoef(diagonal[i], NegCoef(twice));
      diagonal[k] = AddCoef(diagonal[k], NegCoef(twice));
      c = AddCoef(c, w);
    }
    cell(i, i, diagonal[i]);
  }
  return c;
}

// An exact cell (i, k) of a derived binary matrix, refused when it does not
// fit (kBinaryFormOverflow, naming the cell as its term).
inline int FittingCell(Wide v, std::size_t i, std::size_t k) {
  if (!FitsInt32(v)) {
    const std::uint32_t ik[2] = {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(k)};
    ThrowDerivedOverflow<Binary>(kBinaryFormOverflow, DefaultSymbol<Binary>(), TermFromSorted(ik, ik + (i == k ? 1 : 2)),
                                 v);
  }
  return static_cast<int>(v);
}

// The binary matrix of J, its cells taken in the arithmetic A and written by
// `narrow` (a cell's value in T, or a refusal), and the constant in A. The
// fresh matrix is this function's alone: its cells are taken once for
// writing, not once a cell.
template <class A, class T, class Narrow>
std::pair<QuboMatrix<T>, A> BinaryMatrixIn(const IsingMatrix<T>& j, bool ascending, Narrow narrow) {
  const std::size_t n = j.size();
  QuboMatrix<T> q(n, typename QuboMatrix<T>::Uninitialised{});
  T* const cells = q.data();
  const A c = ForEachBinaryCell<A>(j, ascending, [cells, n, &narrow](std::size_t i, std::size_t k, A v) {
    cells[QuboMatrix<T>::Position(i, k, n)] = narrow(v, i, k);
  });
  return {std::move(q), c};
}

}  // namespace matrix_convert_detail

// Spin matrix J to QUBO matrix Q and constant c with H_J(s) = x^T Q x + c
// under s = 2x - 1 (ascending) or s = 1 - 2x, in the user's arithmetic
// (integer cells wrap at 32 bits).
template <class T>
std::pair<QuboMatrix<T>, T> ToBinaryMatrix(const IsingMatrix<T>& j, bool ascending = true) {
  return matrix_convert_detail::BinaryMatrixIn<T>(j, ascending, [](T v, std::size_t, std::size_t) { return v; });
}

// The binary form a solver is sent of an integer spin matrix: every cell
// exact, refused when it does not fit (std::overflow_error,
// kBinaryFormOverflow with the cell's term and the value), and the constant
// exact in 128 bits (every cell can fit while the constant, a sum
// over all of them, does not), for the client to send or keep as its
// arithmetic allows.
inline std::pair<QuboMatrix<int>, Wide> ToBinaryMatrixExactly(const IsingMatrix<int>& j, bool ascending = true) {
  return matrix_convert_detail::BinaryMatrixIn<Wide>(
      j, ascending, [](Wide v, std::size_t i, std::size_t k) { return matrix_convert_detail::FittingCell(v, i, k); });
}

// A matrix already in the requested form: a copy and the constant 0.
template <class T>
std::pair<IsingMatrix<T>, T> ToIsingMatrix(const IsingMatrix<T>& j, bool /*ascending*/ = true) {
  return {j, T(0)};
}
template <class T>
std::pair<QuboMatrix<T>, T> ToBinaryMatrix(const QuboMatrix<T>& q, bool /*ascending*/ = true) {
  return {q, T(0)};
}

}  // namespace libkavit
