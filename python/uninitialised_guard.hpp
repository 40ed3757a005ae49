// Refusal of instances whose `__init__` never ran.
//
// `X.__new__(X)` hands out an object whose C++ storage was never built; a
// method that reads it would crash the interpreter. Rather than check in every
// method, the guard wraps every bound function of the module once, after all
// registration: before a call reaches the function's own argument handling,
// each argument that is an instance of a bound class is checked, and one
// without storage raises RuntimeError "<class>.__init__() was not called".
#pragma once

#include <pybind11/pybind11.h>

namespace corvane::bind {

namespace py = pybind11;

// Wraps every bound function reachable from `m`: module functions, methods,
// operators, static methods and property accessors of every class, through
// submodules and nested classes. Functions already wrapped are left alone.
// Each class is also registered with copyreg to pickle by the protocol-2 path
// under every protocol (the older ones call the common base class, which
// makes no instance).
void guard_uninitialised_instances(py::module_& m);

}  // namespace corvane::bind
