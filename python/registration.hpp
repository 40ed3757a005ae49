// Registration steps of the Python module, called in order by the module's
// initialisation. Each takes the module it fills.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace corvane::bind {

namespace py = pybind11;

// Makes every error whose text is not valid UTF-8 reach Python with its
// type and the undecodable bytes escaped. Registered first, so that every
// later, more specific translator is tried before it.
void register_exception_translation();
// BinaryPoly, BinaryIntPoly, IsingPoly, IsingIntPoly ("Binary"/"BinaryInt"/
// "Ising"/"IsingInt" + suffix), then the aggregate module functions.
void register_poly(py::module_& m, const std::string& suffix);
// sum_poly, pair_sum, product, union, intersection, symmetric_difference over
// ranges, iterables and callables; called at the end of register_poly.
void register_poly_functions(py::module_& m);
// BinaryMatrix, BinaryIntMatrix, IsingMatrix, IsingIntMatrix and
// convert_to_matrix; also adds to_Matrix to the polynomial classes.
void register_matrix_module(py::module_& m, const std::string& suffix);
// The symbol generators, gen_symbols and decode_solution (the polynomial
// array classes will join this step).
void register_array_module(py::module_& m, py::module_& constraint, const std::string& suffix);

}  // namespace corvane::bind
