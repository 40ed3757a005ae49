// Python argument types and readers of the matrix classes.
//
// Numbers: an operand overload for `int` takes Python ints (and objects with
// __index__) that fit 32 bits and nothing else, in either pass, so a float or
// a larger int falls through to the `float` overload; a `float` overload takes
// only Python floats until conversion is allowed, and then any real number.
// Neither takes a polynomial of this module or a numpy array. Sizes and
// indices are non-negative integers. A value stored into an integer cell is
// an Int32 (python/convert.hpp): one out of range matches no overload, and
// the TypeError says that it does not fit (python/setter_facts.hpp).
//
// Data: one-dimensional arrays are read through their strides, two-dimensional
// arrays row by row in place, Python sequences item by item as they are
// reached; all three feed the flat and row builders of core/matrix_build.hpp
// and the comparison of core/matrix_compare.hpp.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "python/convert.hpp"

namespace corvane::bind {

// `int` operand of an operator: fits 32 bits or matches nothing.
struct MatrixInt {
  int value = 0;
};
// `float` operand: a float, or with conversion any real number.
struct MatrixFloat {
  double value = 0;
};
// Size or index: a non-negative integer.
struct MatrixSize {
  std::size_t value = 0;
};

// ---- data readers -------------------------------------------------------------

inline constexpr const char* kNotOneDimension = "Number of dimensions must be one";
inline constexpr const char* kNotTwoDimensions = "Number of dimensions must be two";

// Flat view of a one-dimensional array of any layout: element p in index order.
template <class E>
struct ArrayRange1D {
  const char* data;
  py::ssize_t stride;
  std::size_t length;

  template <int Flags>
  explicit ArrayRange1D(const py::array_t<E, Flags>& a) {
    if (a.ndim() != 1) throw std::runtime_error(kNotOneDimension);
    data = reinterpret_cast<const char*>(a.data());
    stride = a.strides(0);
    length = static_cast<std::size_t>(a.shape(0));
  }
  std::size_t size() const noexcept { return length; }
  E operator()(std::size_t p) const noexcept {
    return *reinterpret_cast<const E*>(data + static_cast<py::ssize_t>(p) * stride);
  }
};

// Rows of a two-dimensional array, read in place.
template <class E>
struct ArrayRows {
  struct Row {
    const char* data;
    py::ssize_t stride;
    std::size_t length;
    std::size_t size() const noexcept { return length; }
    E operator[](std::size_t p) const noexcept {
      return *reinterpret_cast<const E*>(data + static_cast<py::ssize_t>(p) * stride);
    }
  };
  const char* data;
  py::ssize_t row_stride, stride;
  std::size_t rows, columns;

  template <int Flags>
  explicit ArrayRows(const py::array_t<E, Flags>& a) {
    if (a.ndim() != 2) throw std::runtime_error(kNotTwoDimensions);
    data = reinterpret_cast<const char*>(a.data());
    row_stride = a.strides(0);
    stride = a.strides(1);
    rows = static_cast<std::size_t>(a.shape(0));
    columns = static_cast<std::size_t>(a.shape(1));
  }
  std::size_t size() const noexcept { return rows; }
  Row row(std::size_t k) const noexcept {
    return Row{data + static_cast<py::ssize_t>(k) * row_stride, stride, columns};
  }
};

// An index item of a key tuple; anything but a non-negative integer raises
// the binding layer's cast error.
std::size_t cell_index_from_python(py::handle obj);

// Item p of a Python sequence as a double (the host's float conversion);
// raises the binding layer's cast error for an item that is not a number.
double sequence_item_as_double(py::handle seq, std::size_t p);

// Items of a Python sequence, fetched and converted when reached.
struct SequenceItems {
  py::handle seq;
  std::size_t length;
  explicit SequenceItems(py::handle s) : seq(s), length(static_cast<std::size_t>(detail::sequence_size(s))) {}
  std::size_t size() const noexcept { return length; }
  double operator()(std::size_t p) const { return sequence_item_as_double(seq, p); }
};

// Rows of a Python sequence of sequences; a row is fetched each time it is
// visited and kept alive while its items are read.
struct SequenceRows {
  struct Row {
    py::object row;
    std::size_t length;
    std::size_t size() const noexcept { return length; }
    double operator[](std::size_t p) const { return sequence_item_as_double(row, p); }
  };
  py::handle seq;
  std::size_t length;
  explicit SequenceRows(py::handle s) : seq(s), length(static_cast<std::size_t>(detail::sequence_size(s))) {}
  std::size_t size() const noexcept { return length; }
  Row row(std::size_t k) const;
};

}  // namespace corvane::bind

namespace pybind11::detail {

template <>
struct type_caster<corvane::bind::MatrixInt> {
  PYBIND11_TYPE_CASTER(corvane::bind::MatrixInt, const_name("int"));
  bool load(handle src, bool convert);
};
template <>
struct type_caster<corvane::bind::MatrixFloat> {
  PYBIND11_TYPE_CASTER(corvane::bind::MatrixFloat, const_name("float"));
  bool load(handle src, bool convert);
};
template <>
struct type_caster<corvane::bind::MatrixSize> {
  PYBIND11_TYPE_CASTER(corvane::bind::MatrixSize, const_name("int"));
  bool load(handle src, bool convert);
};

}  // namespace pybind11::detail
