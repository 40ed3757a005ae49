// IsingPoly: the polynomial class template for ising variables with double coefficients.
#include "python/bind_poly.hpp"

namespace corvane::bind {

void register_ising_poly(py::module_& m, const std::string& name) {
  poly::bind_poly_methods<libkavit::Ising, double>(m, name);
}

}  // namespace corvane::bind
