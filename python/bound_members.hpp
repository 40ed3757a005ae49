// A walk over everything a module bound, for the steps that adjust bound
// functions once registration is complete.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

namespace corvane::bind {

namespace py = pybind11;

struct BoundMemberVisitor {
  // Each class the module registered, through submodules and nested classes
  // (not classes it merely refers to), before its members.
  std::function<void(py::handle cls)> on_class;
  // Each function object of the binding library: module functions, methods,
  // operators, static methods and property accessors. Its `self` is the
  // function's record, the head of its chain of overloads.
  std::function<void(py::handle function)> on_function;
};

// Visits `m` and everything reachable from it whose module name starts with
// `m`'s; each class and each namespace once.
void visit_bound_members(py::module_& m, const BoundMemberVisitor& visitor);

}  // namespace corvane::bind
