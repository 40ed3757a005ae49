// Registration of the polynomial array families, the module constants
// MAX_VIEW_NEST_DEPTH and newaxis, and einsum (also the last overload of
// sum_poly). Called by the array registration step before the symbol
// generators, which return arrays.
#pragma once

#include <pybind11/pybind11.h>

namespace corvane::bind {

void register_poly_arrays(pybind11::module_& m, pybind11::module_& constraint);

}  // namespace corvane::bind
