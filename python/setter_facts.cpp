/*
 * Adds a line to the TypeError raised when an item assignment on an integer-valued class is given
 * a number past 32 bits. Each installed entry runs the bound overloads first and looks at the
 * value only after they refuse it. The line joins the value, the 32-bit range and a class-specific
 * ending that names a real-valued alternative. The classes must already be bound when the entries
 * are installed, since installation looks up their Python types.
 */
#include "python/setter_facts.hpp"

#include <pybind11/pybind11.h>

#include <string>

#include "core/matrix.hpp"
#include "core/model.hpp"
#include "python/bind_constraint_types.hpp"
#include "python/convert.hpp"
#include "python/fast_calls.hpp"
#include "python/refusal_facts.hpp"

namespace corvane::bind {
namespace {

using libkavit::Binary;
using libkavit::Ising;

// Compared with the start of the error text, so a TypeError that begins otherwise passes through
// unchanged.
constexpr const char* kIncompatible = "__setitem__(): incompatible function arguments";

// The class's name after "a" or "an".
template <class T>
std::string ANameOf() {
  return with_article(bound_name<T>());
}

// What holds the value and how to hold it without the 32-bit bound.
template <class Holder>
struct Setter;

// Each Facts() ends a sentence begun in SetterEntry, so it starts in lower case and leaves out the
// final full stop.
template <class V>
struct Setter<libkavit::CoefficientMatrix<V, int>> {
  static std::string Facts() {
    return "as a cell of " + ANameOf<libkavit::CoefficientMatrix<V, int>>() + " must; " +
           bound_name<libkavit::CoefficientMatrix<V, double>>() + "(matrix) holds real cells";
  }
};
template <class V>
struct Setter<cons::TermHandle<V, int>> {
  static std::string Facts() {
    return "as the weight of " + ANameOf<cons::TermHandle<V, int>>() + " must; term * 1.0 is " +
           ANameOf<cons::TermHandle<V, double>>() + ", whose weight is real";
  }
};
// The text names the model class, not this handle's own.
template <class V>
struct Setter<cons::TermRefHandle<V, int>> {
  static std::string Facts() {
    return "as a weight of " + ANameOf<libkavit::QuadraticModel<V, int>>() + " must; " +
           bound_name<libkavit::QuadraticModel<V, double>>() + "(model) is the model with real weights";
  }
};

// An int (or an object with __index__) that no 32-bit integer holds.
bool PastInt32(py::handle value) {
  if (PyBool_Check(value.ptr()) || is_poly(value) || is_numpy_array(value)) return false;
  const IntegerRead r = read_integer(value, false);
  // Either outcome counts as too large: 2147483648 gives true, 2147483647 gives false.
  return r.kind == IntegerRead::kOutOfRange || (r.kind == IntegerRead::kInteger && !to_int32(r));
}

template <class Holder>
PyObject* SetterEntry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* r = fast::dispatcher(self, args, nargs, kwnames);
  // args: the receiver, the key and the value.
  if (r == nullptr && nargs == 3 && kwnames == nullptr && PyErr_ExceptionMatches(PyExc_TypeError)) {
    // Reading args[2] relies on the nargs check above.
    add_refusal_facts(kIncompatible, [&]() -> std::string {
      if (!PastInt32(args[2])) return "";
      return "\n" + short_repr(args[2]) + " does not fit a 32-bit integer (-2147483648..2147483647), " +
             Setter<Holder>::Facts() + ".";
    });
  }
  return r;
}

template <class Holder>
void Install() {
  fast::install(py::type::of<Holder>(), "__setitem__", &SetterEntry<Holder>);
}

}  // namespace

void add_integer_setter_facts() {
  Install<libkavit::CoefficientMatrix<Binary, int>>();
  Install<libkavit::CoefficientMatrix<Ising, int>>();
  Install<cons::TermHandle<Binary, int>>();
  Install<cons::TermHandle<Ising, int>>();
  Install<cons::TermRefHandle<Binary, int>>();
  Install<cons::TermRefHandle<Ising, int>>();
}

}  // namespace corvane::bind
