#include "python/registration.hpp"

namespace corvane::bind {
void register_array_module(py::module_&, py::module_&, const std::string&) {}
}  // namespace corvane::bind
