// The registration templates of the constraint families, defined in
// bind_constraint_classes.hpp and bind_constraint_functions.hpp and
// instantiated once per flavour in bind_constraint_<flavour>.cpp.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace corvane::bind {

namespace py = pybind11;

// PConstraint, PConstraintTermRef, PConstraintTerm and PConstraints in m,
// with name the constraint class's name (prefix + "Constraint").
template <class V, class C>
void register_constraint_classes(py::module_& m, const std::string& name);

// penalty (two forms), equal_to, one_hot, less_equal, greater_equal and
// clamp for the flavour's polynomials, appended to the overloads already in
// the submodule.
template <class V, class C>
void register_constraint_functions(py::module_& constraint);

}  // namespace corvane::bind
