// IsingIntPoly: the polynomial class template for ising variables with int coefficients.
#include "python/bind_poly.hpp"

namespace corvane::bind {

void register_ising_int_poly(py::module_& m, const std::string& name) {
  poly::bind_poly_methods<libkavit::Ising, int>(m, name);
}

}  // namespace corvane::bind
