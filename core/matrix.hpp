// Square coefficient matrices stored as their upper triangle.
//
// QuboMatrix<T> holds a QUBO model over 0/1 variables (cell (i, i) is the
// coefficient of q_i, cell (i, j), i < j, that of q_i q_j); IsingMatrix<T>
// holds a spin model over -1/+1 variables with the same layout (diagonal:
// linear coefficients h_i, upper cells: couplings J_ij). Neither holds a
// constant: conversions that produce one return it beside the matrix.
//
// Storage is packed: the n(n+1)/2 cells (i, j), i <= j, row after row, each
// row starting at its diagonal cell, so a row is one contiguous run.
//
// Copies share their cells until one of them is changed: a model hands out
// its matrix (tens or hundreds of megabytes) as a matrix of the caller's
// own, and a solve copies the model it solves, without copying the cells.
// Every member that can change a cell (the non-const accessors, Resize,
// Assign) first makes this matrix's cells its own; reads never copy. As
// with the polynomials' tables, one matrix may be changed while others that
// share its cells are read or changed on other threads; one matrix must not
// be read and changed at once, and a pointer from a non-const accessor is
// for writing this matrix only until it is copied.
#pragma once

#include <boost/container/vector.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <limits>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/coefficient.hpp"
#include "core/exact_value.hpp"
#include "core/memory.hpp"
#include "core/term.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace libkavit {

inline constexpr const char* kMatrixSizeMismatch = "matrix size is not the same";
inline constexpr const char* kBadIndex = "bad index";
inline constexpr const char* kMatrixIndexOutOfRange = "matrix index out of range";

// ---- cell values taken from outside -------------------------------------

namespace detail {
template <class E>
std::string IntegerText(E v) {
  if constexpr (std::is_signed_v<E>) return std::to_string(static_cast<long long>(v));
  else return std::to_string(static_cast<unsigned long long>(v));
}

template <class E>
constexpr bool FitsInt(E v) noexcept {
  if constexpr (std::is_same_v<E, bool>) return true;
  else if constexpr (std::is_signed_v<E>)
    return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
  else return static_cast<unsigned long long>(v) <= static_cast<unsigned long long>(std::numeric_limits<int>::max());
}
}  // namespace detail

// An array element, list item or cell of the twin class as a cell of type T.
// A real cell takes the value (the nearest double for wide integers). An
// integer cell takes an integer value that fits 32 bits and the truncation of
// a real one; anything that would need wrapping or an invented value (NaN,
// infinities, values outside 32 bits) is refused.
template <class T, class E>
T CellFrom(E v) {
  static_assert(std::is_arithmetic_v<E>);
  if constexpr (std::is_same_v<T, double>) {
    return static_cast<double>(v);
  } else if constexpr (std::is_floating_point_v<E>) {
    return RealToInt(static_cast<double>(v));
  } else {
    if (!detail::FitsInt(v))
      throw std::overflow_error("value " + detail::IntegerText(v) + " is out of the 32-bit integer range");
    return static_cast<int>(v);
  }
}

// A value of a solution vector as an operand of the energy. Solutions assign
// integers to variables; a fractional, NaN or infinite value is refused rather
// than truncated or carried into a meaningless energy.
template <class T, class E>
T SolutionValue(E v) {
  if constexpr (std::is_floating_point_v<E>) {
    if (!std::isfinite(v) || std::trunc(v) != v) throw std::invalid_argument("solution values must be integers");
  }
  return CellFrom<T>(v);
}

// ---- packed storage -------------------------------------------------------

namespace detail {
// Building a large matrix costs mostly the first touch of its fresh memory:
// cells of large matrices live on huge pages where the system offers them.
template <class T>
using CellAllocator = LargeBlockAllocator<T>;
}  // namespace detail

// Derived is the concrete matrix class: the two kinds share this storage yet
// stay distinct types.
template <class Derived, class T, std::nullptr_t = nullptr>
class QuboMatrixBase {
 public:
  using value_type = T;

  QuboMatrixBase() noexcept = default;
  // An n x n matrix of zeros.
  explicit QuboMatrixBase(std::size_t n) : QuboMatrixBase(n, Uninitialised{}) {
    std::fill(cells_->begin(), cells_->end(), T(0));
  }

  // Tag for storage that the caller fills completely before use.
  struct Uninitialised {};
  QuboMatrixBase(std::size_t n, Uninitialised) : n_(n), cells_(std::make_shared<Cells>()) {
    cells_->resize(CellCount(n), boost::container::default_init);
  }

  // Number of packed cells of an n x n matrix; a size whose cells cannot be
  // counted or stored is refused before anything is allocated.
  static std::size_t CellCount(std::size_t n) {
    constexpr std::size_t kMaxCells = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(T);
    if (n >= (std::size_t(1) << 32)) throw std::length_error("matrix size too large");
    std::size_t cells = (n % 2 == 0) ? (n / 2) * (n + 1) : n * ((n + 1) / 2);
    if (cells > kMaxCells) throw std::length_error("matrix size too large");
    return cells;
  }

  // Packed position of cell (i, j), i <= j, in a matrix of size n.
  static std::size_t Position(std::size_t i, std::size_t j, std::size_t n) noexcept {
    return ((2 * n - i + 1) * i) / 2 + (j - i);
  }

  std::size_t size() const noexcept { return n_; }
  std::size_t size1() const noexcept { return n_; }
  std::size_t size2() const noexcept { return n_; }
  std::size_t cell_count() const noexcept { return cells_ ? cells_->size() : 0; }
  // The cells to write (made this matrix's own first) and to read.
  T* data() { return Own(); }
  const T* data() const noexcept { return cells_ ? cells_->data() : nullptr; }
  // Cell (i, i) and the rest of row i: n - i contiguous cells.
  T* row(std::size_t i) { return Own() + Position(i, i, n_); }
  const T* row(std::size_t i) const noexcept { return data() + Position(i, i, n_); }

  // Stored cell (i, j) for i <= j; below the diagonal nothing is stored, so
  // writing there is refused and reading gives 0. Indices must be below the
  // size (not checked).
  T& operator()(std::size_t i, std::size_t j) {
    if (i > j) throw std::out_of_range(kBadIndex);
    return Own()[Position(i, j, n_)];
  }
  T operator()(std::size_t i, std::size_t j) const noexcept {
    return i > j ? T(0) : data()[Position(i, j, n_)];
  }

  // Checked access that names one cell by either order of its indices: the
  // way cells are addressed from outside.
  T& At(std::size_t i, std::size_t j) {
    if (i > j) std::swap(i, j);
    if (j >= n_) throw std::out_of_range(kMatrixIndexOutOfRange);
    return Own()[Position(i, j, n_)];
  }
  T At(std::size_t i, std::size_t j) const {
    if (i > j) std::swap(i, j);
    if (j >= n_) throw std::out_of_range(kMatrixIndexOutOfRange);
    return data()[Position(i, j, n_)];
  }

  // Whether the two matrices hold the very same cells (copies that neither
  // has changed since).
  bool SharesCellsWith(const QuboMatrixBase& o) const noexcept { return cells_ && cells_ == o.cells_; }

  // Makes the matrix n x n: cells whose row and column are below both sizes
  // keep their values, every other cell is 0.
  void Resize(std::size_t n) {
    if (n == n_) return;
    QuboMatrixBase r(n, Uninitialised{});
    const std::size_t keep = std::min(n, n_);
    const QuboMatrixBase& from = *this;
    for (std::size_t i = 0; i < n; ++i) {
      T* out = r.row(i);
      std::size_t kept = 0;
      if (i < keep) {
        kept = keep - i;
        std::memcpy(out, from.row(i), kept * sizeof(T));
      }
      std::fill(out + kept, out + (n - i), T(0));
    }
    swap(r);
  }

  void swap(QuboMatrixBase& o) noexcept {
    std::swap(n_, o.n_);
    cells_.swap(o.cells_);
  }

  // Sets every cell to the cell of a matrix of the same size and any cell
  // type, converted by CellFrom. Nothing changes when a value is refused.
  template <class D2, class U>
  void Assign(const QuboMatrixBase<D2, U>& source) {
    if (source.size1() != n_ || source.size2() != n_) throw std::invalid_argument(kMatrixSizeMismatch);
    if constexpr (std::is_same_v<T, U>) {
      std::copy(source.data(), source.data() + source.cell_count(), data());
    } else {
      QuboMatrixBase r(n_, Uninitialised{});
      std::transform(source.data(), source.data() + source.cell_count(), r.data(), [](U v) { return CellFrom<T>(v); });
      swap(r);
    }
  }

 private:
  using Cells = boost::container::vector<T, detail::CellAllocator<T>>;

  // The cells, made this matrix's own first when another matrix shares them.
  T* Own() {
    if (!cells_) return nullptr;
    if (cells_.use_count() == 1) {
      // The last other owner may have let go on another thread after reading
      // the cells; its release pairs with this acquire, so its reads come
      // before the writes made here.
      std::atomic_thread_fence(std::memory_order_acquire);
    } else {
      cells_ = std::make_shared<Cells>(*cells_);
    }
    return cells_->data();
  }

  std::size_t n_ = 0;
  // Null for a matrix of size 0 made without storage.
  std::shared_ptr<Cells> cells_;
};

// Text form: the square matrix with 0 below the diagonal, "[]" when empty;
// rows on separate lines, values as a default-formatted stream writes them.
template <class Derived, class T>
std::ostream& operator<<(std::ostream& os, const QuboMatrixBase<Derived, T>& m) {
  const std::size_t n = m.size();
  if (n == 0) return os << "[]";
  os << '[';
  for (std::size_t i = 0; i < n; ++i) {
    os << (i == 0 ? "[" : " [");
    for (std::size_t j = 0; j < i; ++j) os << "0, ";
    const T* r = m.row(i);
    for (std::size_t j = i; j < n; ++j) {
      os << r[j - i];
      if (j + 1 < n) os << ", ";
    }
    os << (i + 1 < n ? "],\n" : "]");
  }
  return os << ']';
}

template <class Derived, class T>
std::string MatrixToString(const QuboMatrixBase<Derived, T>& m) {
  std::ostringstream os;
  os << m;
  return os.str();
}

// ---- the two kinds ----------------------------------------------------------

// One template serves both kinds: V decides what the cells mean (and so the
// energy and the conversions), T the cell type (double or 32-bit int).
template <class V, class T>
class CoefficientMatrix : public QuboMatrixBase<CoefficientMatrix<V, T>, T> {
  using Base = QuboMatrixBase<CoefficientMatrix<V, T>, T>;

 public:
  using Variable = V;
  using Base::Base;
  CoefficientMatrix() noexcept = default;

  // The same matrix with the cells of the other coefficient type (int to
  // double exactly; double to int by truncation, refusing what does not fit).
  template <class U, std::enable_if_t<!std::is_same_v<U, T>, int> = 0>
  explicit CoefficientMatrix(const CoefficientMatrix<V, U>& o) : Base(o.size(), typename Base::Uninitialised{}) {
    std::transform(o.data(), o.data() + o.cell_count(), this->data(), [](U v) { return CellFrom<T>(v); });
  }

  // Energy of an assignment of integer values to the variables: QUBO
  // sum_{i<=k} Q(i,k) x_i x_k; spin sum_{i<k} J(i,k) x_i x_k plus
  // sum_i J(i,i) (x_i^2 + x_i - 1), which is J(i,i) s_i for spins. No
  // constant is included. A solution shorter than the matrix would leave
  // variables out of the energy, so it is refused; values beyond the size
  // are ignored. Integer cells give the exact energy in 64 bits
  // (std::overflow_error beyond): an energy ranks answers, so it never wraps.
  EvalValue<T> Evaluate(const T* x, std::size_t m) const {
    const std::size_t n = this->size();
    if (m < n) throw std::invalid_argument("solution size is smaller than matrix size");
    using Sum = std::conditional_t<std::is_same_v<T, double>, double, exact::Wide>;
    // A value widened so that x - 1 cannot overflow; a cell times it is exact
    // in 64 bits for integer cells (|b| <= 2^31 + 1).
    using Value = std::conditional_t<std::is_same_v<T, double>, double, std::int64_t>;
    auto product = [](T a, Value b) -> Sum { return static_cast<Value>(a) * b; };
    auto add = [](Sum a, Sum b) -> Sum {
      if constexpr (std::is_same_v<T, double>) return a + b;
      else return exact::Add(a, b, kEnergyOverflow);
    };
    Sum energy = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const T* r = this->row(i);
      // A row of at most 2^32 products of 63 bits each stays within 96 bits.
      Sum sum = 0;
      for (std::size_t k = i; k < n; ++k) sum += product(r[k - i], x[k]);
      if constexpr (std::is_same_v<T, double>) energy += x[i] * sum;
      else energy = add(energy, exact::Mul(sum, x[i], kEnergyOverflow));
    }
    if constexpr (!kIsBinary<V>) {
      Sum diagonal = 0;
      for (std::size_t i = 0; i < n; ++i) diagonal = add(diagonal, product(this->row(i)[0], static_cast<Value>(x[i]) - 1));
      energy = add(energy, diagonal);
    }
    if constexpr (std::is_same_v<T, double>) return energy;
    else return exact::Narrow<std::int64_t>(energy, kEnergyOverflow);
  }
  EvalValue<T> Evaluate(const std::vector<T>& x) const { return Evaluate(x.data(), x.size()); }
  template <class U = T, std::enable_if_t<!std::is_same_v<U, int>, int> = 0>
  EvalValue<T> Evaluate(const std::vector<int>& x) const {
    std::vector<T> v(x.begin(), x.end());
    return Evaluate(v.data(), v.size());
  }
};

template <class T>
using QuboMatrix = CoefficientMatrix<Binary, T>;
template <class T>
using IsingMatrix = CoefficientMatrix<Ising, T>;

// The matrix type of a polynomial flavour.
template <class V, class C>
using MatrixOf = CoefficientMatrix<V, C>;

}  // namespace libkavit
