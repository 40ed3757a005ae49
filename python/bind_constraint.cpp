// The constraint area: the encoding enumeration, the four constraint
// families and the functions of `corvane.constraint`, in that order (the
// functions' default method is an enumeration member, and their signatures
// name the classes).
#include <pybind11/pybind11.h>

#include "core/range_poly.hpp"
#include "core/term.hpp"
#include "python/bind_constraint.hpp"
#include "python/constraint_registration.hpp"

namespace corvane::bind {

void register_constraint_module(py::module_& m, py::module_& constraint, const std::string& suffix) {
  using Method = libkavit::IntegerEncodingMethod;
  py::enum_<Method>(m, "IntegerEncodingMethod")
      .value("Unary", Method::Unary)
      .value("Binary", Method::Binary)
      .value("InverseBinary", Method::InverseBinary)
      .value("Linear", Method::Linear)
      .value("InverseLinear", Method::InverseLinear)
      .value("Default", Method::Default)
      .export_values();
  // The builders that take it live in `constraint`: reachable there too, as
  // the same object.
  constraint.attr("IntegerEncodingMethod") = m.attr("IntegerEncodingMethod");

  register_constraint_classes<libkavit::Binary, double>(m, "Binary" + suffix);
  register_constraint_classes<libkavit::Binary, int>(m, "BinaryInt" + suffix);
  register_constraint_classes<libkavit::Ising, double>(m, "Ising" + suffix);
  register_constraint_classes<libkavit::Ising, int>(m, "IsingInt" + suffix);

  register_constraint_functions<libkavit::Binary, double>(constraint);
  register_constraint_functions<libkavit::Binary, int>(constraint);
  register_constraint_functions<libkavit::Ising, double>(constraint);
  register_constraint_functions<libkavit::Ising, int>(constraint);
}

}  // namespace corvane::bind
