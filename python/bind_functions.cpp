#include "python/registration.hpp"

namespace corvane::bind {
void register_poly_functions(py::module_&) {}
}  // namespace corvane::bind
