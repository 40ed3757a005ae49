// Fast paths in front of the binding library's overload resolution.
//
// A cheap operation called from a Python loop (`p += v`, `v * w`, `x[i]`)
// costs several times its own work in the generic dispatch: every overload
// is tried in order, each argument through its type caster, and then the
// guard against unconstructed instances runs. A fast path handles only the
// commonest argument shapes whose outcome is certain: exact instances of the
// bound class itself (never a subclass, never one without storage), exact
// Python floats and ints that fit 32 bits. It calls the very function the
// matching overload calls and converts the result the way the dispatcher
// does; anything else, keyword arguments included, goes to the dispatcher
// unchanged, so types, values and errors stay as they were.
//
// The entry replaces the bound function's C entry point (its method table's
// function pointer), so the function object, its signature and docstring,
// and the type slots that call it stay untouched.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace corvane::bind::fast {

namespace py = pybind11;

// A fast body's answer for a call outside its cases; never a real object.
inline PyObject* declined() noexcept {
  static char tag;
  return reinterpret_cast<PyObject*>(&tag);
}

using Body = PyObject* (*)(PyObject* const* args, Py_ssize_t nargs);
using Entry = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// The binding library's own entry, shared by all its functions; set by the
// first install().
inline Entry dispatcher = nullptr;

template <Body B>
PyObject* entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (kwnames == nullptr) {
    PyObject* r = B(args, nargs);
    if (r != declined()) return r;
  }
  return dispatcher(self, args, nargs, kwnames);
}

// Puts `e` in front of the method `name` of class `cls` (defined by the class
// itself). Raises std::logic_error when the method is not one of the binding
// library's functions or already has a fast path.
void install(py::handle cls, const char* name, Entry e);

template <Body B>
void install(py::handle cls, const char* name) {
  install(cls, name, &entry<B>);
}

// The Python class bound for T, recorded by remember_type<T>() when T's class
// is registered.
template <class T>
inline PyTypeObject* bound_type = nullptr;

template <class T>
void remember_type(py::handle cls) {
  bound_type<T> = reinterpret_cast<PyTypeObject*>(cls.ptr());
}

// T's value inside an exact instance of T's class whose storage was built;
// nullptr for anything else (subclasses, other types, unconstructed objects).
template <class T>
T* exact_value(PyObject* o) noexcept {
  if (Py_TYPE(o) != bound_type<T>) return nullptr;
  auto* inst = reinterpret_cast<py::detail::instance*>(o);
  if (!inst->simple_layout) return nullptr;
  return static_cast<T*>(inst->simple_value_holder[0]);
}

// An exact Python float (subclasses such as numpy.float64 are left to the
// dispatcher).
inline bool exact_float(PyObject* o, double& out) noexcept {
  if (!PyFloat_CheckExact(o)) return false;
  out = PyFloat_AS_DOUBLE(o);
  return true;
}

// An exact Python int (not a bool) that fits 32 bits.
inline bool exact_int32(PyObject* o, std::int32_t& out) noexcept {
  if (!PyLong_CheckExact(o)) return false;
  int overflow = 0;
  long v = PyLong_AsLongAndOverflow(o, &overflow);
  if (overflow != 0 || v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

// An exact Python int (not a bool) from 0 to 2^32 - 1.
inline bool exact_uint32(PyObject* o, std::uint32_t& out) noexcept {
  if (!PyLong_CheckExact(o)) return false;
  int overflow = 0;
  long v = PyLong_AsLongAndOverflow(o, &overflow);
  if (overflow != 0 || v < 0 || v > static_cast<long>(std::numeric_limits<std::uint32_t>::max())) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

// A C++ result as the dispatcher returns it: a value moved into a new object,
// a reference through the binding library's lookup of an existing object
// (which finds the receiver of an in-place operator).
template <class R>
PyObject* to_python(R&& r, PyObject* parent) {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::is_lvalue_reference_v<R>) {
    return py::detail::make_caster<T>::cast(r, py::return_value_policy::automatic, parent).ptr();
  } else {
    return py::detail::make_caster<T>::cast(std::move(r), py::return_value_policy::move, parent).ptr();
  }
}

// Runs a body, turning C++ exceptions into Python errors exactly as the
// dispatcher does.
template <class F>
PyObject* guarded(F&& f) {
  try {
    return f();
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  } catch (...) {
    py::detail::try_translate_exceptions();
    return nullptr;
  }
}

}  // namespace corvane::bind::fast
