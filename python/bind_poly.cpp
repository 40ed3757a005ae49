#include "python/registration.hpp"

namespace corvane::bind {
void register_poly(py::module_& m, const std::string&) { register_poly_functions(m); }
}  // namespace corvane::bind
