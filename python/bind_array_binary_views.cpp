// BinaryPolyArrayView1 to BinaryPolyArrayView3.
#include "python/bind_array_members.hpp"

namespace corvane::bind {

// Instantiates the view member binder for depths 1, 2 and 3, matching the extern declarations in
// bind_array.hpp, so that other translation units link to these definitions instead of generating
// their own.
template void BindPolyArrayViewMethods<libkavit::BinaryPoly, 1>(
    py::module_&, py::module_&, py::class_<libkavit::PolyArrayView<libkavit::BinaryPoly, 1>>&);
template void BindPolyArrayViewMethods<libkavit::BinaryPoly, 2>(
    py::module_&, py::module_&, py::class_<libkavit::PolyArrayView<libkavit::BinaryPoly, 2>>&);
template void BindPolyArrayViewMethods<libkavit::BinaryPoly, 3>(
    py::module_&, py::module_&, py::class_<libkavit::PolyArrayView<libkavit::BinaryPoly, 3>>&);

}  // namespace corvane::bind
