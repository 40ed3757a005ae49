// The constraint functions for polynomial arrays and their views: the
// elements are summed (in row-major order, into a polynomial with the
// default symbol) and the sum is constrained as a single polynomial would be.
// They are appended after the single-polynomial overloads.
#pragma once

#include <pybind11/pybind11.h>

#include "core/poly_array.hpp"
#include "core/poly_array_reduce.hpp"
#include "python/bind_constraint_functions.hpp"

namespace corvane::bind {

namespace cons {
struct ElementSum {
  template <class R>
  typename R::Element operator()(const R& r) const {
    return libkavit::SumAll(r);
  }
};
}  // namespace cons

// The overloads of an array class and its three view classes, in that order.
template <class P>
void BindArrayConstraintFunctions(py::module_& constraint) {
  cons::DefConstraintFunctions<libkavit::PolyArray<P>, cons::ElementSum>(constraint);
  cons::DefConstraintFunctions<libkavit::PolyArrayView<P, 1>, cons::ElementSum>(constraint);
  cons::DefConstraintFunctions<libkavit::PolyArrayView<P, 2>, cons::ElementSum>(constraint);
  cons::DefConstraintFunctions<libkavit::PolyArrayView<P, 3>, cons::ElementSum>(constraint);
}

}  // namespace corvane::bind
