// The polynomial array classes of one flavour P = Poly<V, C>: the array class
// ("BinaryPolyArray") and its three view classes ("BinaryPolyArrayView1" to
// "...View3"), all from one registration template. The flavours differ only
// in P; each registers from its own translation units
// (bind_array_<flavour>.cpp for the array class, bind_array_<flavour>_views.cpp
// for the views), which instantiate the templates of bind_array_members.hpp.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "core/poly_array.hpp"

namespace corvane::bind {

namespace py = pybind11;

// The Python classes of one flavour, created before any method is bound so
// that every signature can name all four.
template <class P>
struct ArrayClasses {
  py::class_<libkavit::PolyArray<P>> array;
  py::class_<libkavit::PolyArrayView<P, 1>> view1;
  py::class_<libkavit::PolyArrayView<P, 2>> view2;
  py::class_<libkavit::PolyArrayView<P, 3>> view3;
};

// Creates the four classes of the flavour under `name` ("BinaryPolyArray")
// and binds their members in order: the array, then the views by depth.
template <class P>
void RegisterPolyArray(py::module_& m, py::module_& constraint, const std::string& name);

// Members of the array class (constructors included) and of a view class.
// The deepest view class builds no further view.
template <class P>
void BindPolyArrayMethods(py::module_& m, py::module_& constraint, py::class_<libkavit::PolyArray<P>>& cls);
template <class P, int Depth>
void BindPolyArrayViewMethods(py::module_& m, py::module_& constraint,
                              py::class_<libkavit::PolyArrayView<P, Depth>>& cls);

#define CORVANE_ARRAY_FAMILY_EXTERN(P)                                                                          \
  extern template void RegisterPolyArray<P>(py::module_&, py::module_&, const std::string&);                     \
  extern template void BindPolyArrayMethods<P>(py::module_&, py::module_&, py::class_<libkavit::PolyArray<P>>&); \
  extern template void BindPolyArrayViewMethods<P, 1>(py::module_&, py::module_&,                                \
                                                      py::class_<libkavit::PolyArrayView<P, 1>>&);               \
  extern template void BindPolyArrayViewMethods<P, 2>(py::module_&, py::module_&,                                \
                                                      py::class_<libkavit::PolyArrayView<P, 2>>&);               \
  extern template void BindPolyArrayViewMethods<P, 3>(py::module_&, py::module_&,                                \
                                                      py::class_<libkavit::PolyArrayView<P, 3>>&);
CORVANE_ARRAY_FAMILY_EXTERN(libkavit::BinaryPoly)
CORVANE_ARRAY_FAMILY_EXTERN(libkavit::BinaryIntPoly)
CORVANE_ARRAY_FAMILY_EXTERN(libkavit::IsingPoly)
CORVANE_ARRAY_FAMILY_EXTERN(libkavit::IsingIntPoly)
#undef CORVANE_ARRAY_FAMILY_EXTERN

}  // namespace corvane::bind
