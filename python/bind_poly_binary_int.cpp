// BinaryIntPoly: the polynomial class template for binary variables with int coefficients.
#include "python/bind_poly.hpp"

namespace corvane::bind {

void register_binary_int_poly(py::module_& m, const std::string& name) {
  poly::bind_poly_methods<libkavit::Binary, int>(m, name);
}

}  // namespace corvane::bind
