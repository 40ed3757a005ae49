// Python class names in place of C++ type names in bound signatures.
//
// The binding library writes a signature when a function is bound, and names
// an argument or result type by its Python class only if that class already
// exists; otherwise it writes the C++ type's name. The bound classes refer to
// each other in cycles (polynomials, constraints, models and matrices take
// and give one another), so no order of registration avoids that.
#pragma once

#include <pybind11/pybind11.h>

namespace corvane::bind {

namespace py = pybind11;

// Once every class is registered: in each signature of every function bound
// in `m` (as help() and the error of a call no overload takes show them),
// and in the docstrings made from them, the C++ name of a registered type
// becomes its class's "module.qualname", as for a class bound beforehand.
void name_classes_in_signatures(py::module_& m);

}  // namespace corvane::bind
