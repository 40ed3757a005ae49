#include <exception>
#include <string>

#include "python/bind_poly.hpp"
#include "python/cast_error.hpp"
#include "python/registration.hpp"

namespace corvane::bind {
namespace {
constexpr const char* kCastErrorPrefix = "Unable to cast Python instance";
}  // namespace

void register_poly(py::module_& m, const std::string& suffix) {
  // The core reports integer division by zero as a std::domain_error, which
  // would reach Python as ValueError; Python code expects ZeroDivisionError.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const libkavit::ZeroDivisionError& e) {
      PyErr_SetString(PyExc_ZeroDivisionError, e.what());
    }
  });
  // A value that fits no argument type reads the same whatever the binding
  // library's version, never naming C++ types; the facts our own readers add
  // after the fixed sentence (the value, what was expected) stay.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const py::cast_error& e) {
      const std::string text = e.what();
      if (text.rfind(kCastErrorPrefix, 0) != 0) throw;
      PyErr_SetString(PyExc_RuntimeError, text.rfind(kCastErrorText, 0) == 0 ? text.c_str() : kCastErrorText);
    }
  });
  register_binary_poly(m, "Binary" + suffix);
  register_binary_int_poly(m, "BinaryInt" + suffix);
  register_ising_poly(m, "Ising" + suffix);
  register_ising_int_poly(m, "IsingInt" + suffix);
  register_poly_functions(m);
}

}  // namespace corvane::bind
