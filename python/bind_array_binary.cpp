// BinaryPolyArray: the array class of binary polynomials with real
// coefficients, and the registration of its family.
#include "python/bind_array_members.hpp"

namespace corvane::bind {

template void RegisterPolyArray<libkavit::BinaryPoly>(py::module_&, py::module_&, const std::string&);
template void BindPolyArrayMethods<libkavit::BinaryPoly>(py::module_&, py::module_&,
                                                         py::class_<libkavit::PolyArray<libkavit::BinaryPoly>>&);

}  // namespace corvane::bind
