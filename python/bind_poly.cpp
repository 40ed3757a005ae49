#include <exception>

#include "python/bind_poly.hpp"
#include "python/registration.hpp"

namespace corvane::bind {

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
  register_binary_poly(m, "Binary" + suffix);
  register_binary_int_poly(m, "BinaryInt" + suffix);
  register_ising_poly(m, "Ising" + suffix);
  register_ising_int_poly(m, "IsingInt" + suffix);
  register_poly_functions(m);
}

}  // namespace corvane::bind
