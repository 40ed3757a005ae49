// BinaryIntQuadraticModel and the constraint-class overloads that make it.
#include "python/bind_model_class.hpp"

namespace corvane::bind {

template void bind_quadratic_model_class<libkavit::Binary, int>(py::module_&, const std::string&,
                                                          libkavit::client::DocstringTable&);
template void bind_model_making_operators<libkavit::Binary, int>();

}  // namespace corvane::bind
