// The IsingIntConstraint family and its constraint functions.
#include "python/bind_constraint_classes.hpp"
#include "python/bind_constraint_functions.hpp"

namespace corvane::bind {

template void register_constraint_classes<libkavit::Ising, int>(py::module_&, const std::string&);
template void register_constraint_functions<libkavit::Ising, int>(py::module_&);

}  // namespace corvane::bind
