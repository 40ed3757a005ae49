#include "python/registration.hpp"

namespace corvane::bind {
void register_matrix_module(py::module_&, const std::string&) {}
}  // namespace corvane::bind
