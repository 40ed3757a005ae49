// Registration step of the constraint area, called by the module's
// initialisation right after the polynomial classes.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace corvane::bind {

namespace py = pybind11;

// IntegerEncodingMethod (members also exported into m), then the four
// constraint families (prefix + suffix, suffix "Constraint") in m, then the
// constraint functions of the four flavours in `constraint`.
void register_constraint_module(py::module_& m, py::module_& constraint, const std::string& suffix);

}  // namespace corvane::bind
