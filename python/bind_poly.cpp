#include <exception>
#include <string>

#include "python/bind_poly.hpp"
#include "python/registration.hpp"

namespace corvane::bind {
namespace {
constexpr const char* kCastErrorPrefix = "Unable to cast Python instance";
constexpr const char* kCastErrorText = "Unable to cast Python instance to C++ type (compile in debug mode for details)";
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
  // library's version, never naming C++ types.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const py::cast_error& e) {
      const std::string text = e.what();
      if (text.rfind(kCastErrorPrefix, 0) != 0) throw;
      PyErr_SetString(PyExc_RuntimeError, kCastErrorText);
    }
  });
  register_binary_poly(m, "Binary" + suffix);
  register_binary_int_poly(m, "BinaryInt" + suffix);
  register_ising_poly(m, "Ising" + suffix);
  register_ising_int_poly(m, "IsingInt" + suffix);
  register_poly_functions(m);
}

}  // namespace corvane::bind
