#include <pybind11/pybind11.h>

#include "core/version.hpp"
#include "python/registration.hpp"

PYBIND11_MODULE(corvane, m) {
  namespace bind = corvane::bind;
  m.attr("__version__") = libkavit::kVersion;
  auto constraint = m.def_submodule("constraint");
  m.def_submodule("client");
  bind::register_poly(m, "Poly");
  bind::register_matrix_module(m, "Matrix");
  bind::register_array_module(m, constraint, "Array");
}
