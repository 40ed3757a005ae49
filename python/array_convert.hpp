// Conversion of Python operands into polynomial arrays of one flavour: arrays
// of the flavour (copied), numpy arrays of numbers (imported through their
// strides), and nested sequences of polynomials and numbers.
//
// Nested sequences must be regular: every sequence at one depth has the same
// length and every leaf sits at the same depth; a ragged one is refused with
// ValueError, as numpy does. Text is never taken as a sequence (TypeError), and
// nesting deeper than kMaxConvertDepth is refused, so no input recurses
// without end.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "core/poly_array.hpp"

namespace corvane::bind {

namespace py = pybind11;

inline constexpr std::size_t kMaxConvertDepth = 64;

// A real number as the coefficient of an array element of coefficient type C,
// wherever arrays take one (conversion, fill, element assignment). Integer
// coefficients take the value truncated toward zero; NaN and the infinities
// have no integer value, and values beyond 32 bits are refused rather than
// wrapped.
template <class C>
C ArrayCoefficient(double v) {
  if constexpr (std::is_same_v<C, double>) {
    return v;
  } else {
    if (std::isnan(v)) throw std::invalid_argument("cannot convert float NaN to integer");
    if (std::isinf(v)) throw std::invalid_argument("cannot convert float infinity to integer");
    return libkavit::RealToInt(v);
  }
}

// The constant element of flavour P made from a real number.
template <class P>
P ArrayConstant(double v) {
  return P(ArrayCoefficient<typename P::Coefficient>(v));
}

// The array, numpy and nested-sequence steps: what construction, element
// assignment and the array operators use.
template <class P>
libkavit::PolyContainer<P> ArrayFromPython(py::handle obj);

// The einsum variant: a view of the flavour is copied first; then as
// ArrayFromPython.
template <class P>
libkavit::PolyContainer<P> poly_array_from_operand(py::handle obj);

// A numpy array of element type T as constant polynomials, read through its
// strides in row-major order of its indices.
template <class P, class T>
libkavit::PolyContainer<P> ArrayFromNumpy(const py::array_t<T>& a);

// Reads a nested sequence at `depth`: appends its leaves, and records or
// checks the length of each depth in `shape`; `leaf_depth` is the depth of
// the leaves once one has been met.
template <class P>
void FlattenPythonList(py::handle obj, std::vector<P>& leaves, std::vector<std::size_t>& shape, std::size_t depth,
                       std::size_t& leaf_depth);

#define CORVANE_ARRAY_CONVERT_EXTERN(P)                                                    \
  extern template libkavit::PolyContainer<P> ArrayFromPython<P>(py::handle);               \
  extern template libkavit::PolyContainer<P> poly_array_from_operand<P>(py::handle);
CORVANE_ARRAY_CONVERT_EXTERN(libkavit::BinaryPoly)
CORVANE_ARRAY_CONVERT_EXTERN(libkavit::BinaryIntPoly)
CORVANE_ARRAY_CONVERT_EXTERN(libkavit::IsingPoly)
CORVANE_ARRAY_CONVERT_EXTERN(libkavit::IsingIntPoly)
#undef CORVANE_ARRAY_CONVERT_EXTERN

}  // namespace corvane::bind
