// Python code that the module runs while a program may end around it.
//
// Python code lets the interpreter go now and then: its byte code every few
// milliseconds when another thread asks for the interpreter, the import
// system while it reads a file. Once the program has ended, the interpreter
// ends any thread other than its own that asks for it back by unwinding the
// thread's stack (Python 3.11 calls pthread_exit), and every reference that
// the unwind releases on its way belongs to an interpreter that is gone: the
// process dies of it. A daemon thread that imports the module, or calls into
// it, meets this whenever the program ends meanwhile.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

#include "client/interrupt.hpp"

namespace corvane::bind {

namespace py = pybind11;

// Runs `call`, one raw call of the interpreter's C interface that may run
// Python code, returning a new reference (or null with a Python error set).
// When the interpreter ends the thread meanwhile, the thread parks for good
// instead, as a wait does: what the outer frames hold is never released, and
// the process ends around it with the program's own status. So nothing that
// owns a reference may live between `call` and this frame (no pybind11
// argument tuples, accessors or objects inside it). Returns what the call
// returned; throws error_already_set for null.
template <class Call>
py::object call_python_code(Call&& call) {
  PyObject* result = libkavit::client::ParkIfHostEndsThread(std::forward<Call>(call));
  if (result == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

// The module of that name; one not yet loaded runs its code and the import
// system's (as any import can, through an import hook of the program).
inline py::object import_module(const char* name) {
  return call_python_code([name] { return PyImport_ImportModule(name); });
}

}  // namespace corvane::bind
