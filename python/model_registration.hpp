// Registration step of the quadratic models, called by the module's
// initialisation right after the constraint area.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace corvane::bind {

namespace py = pybind11;

// QuadratizationMethod, then BinaryQuadraticModel, BinaryIntQuadraticModel,
// IsingQuadraticModel and IsingIntQuadraticModel ("Binary"/"BinaryInt"/
// "Ising"/"IsingInt" + suffix) in m; then the overloads of the constraint,
// term and list classes that make models from polynomials and matrices.
void register_quadratic_model_module(py::module_& m, const std::string& suffix);

}  // namespace corvane::bind
