// BinaryPoly: the polynomial class template for binary variables with double coefficients.
#include "python/bind_poly.hpp"

namespace corvane::bind {

void register_binary_poly(py::module_& m, const std::string& name) {
  poly::bind_poly_methods<libkavit::Binary, double>(m, name);
}

}  // namespace corvane::bind
