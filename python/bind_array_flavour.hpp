// What differs between the array flavours in the members that every array
// and view class binds, and the explicit instantiation of one flavour's
// family.
//
// The member bodies are shared; a flavour differs from another through its
// element type P alone (element class, default symbol, numeric export type,
// coefficient conversion of array_convert.hpp) and through the argument
// types below, chosen by the coefficient type.
#pragma once

#include <pybind11/pybind11.h>

#include <cmath>
#include <type_traits>

#include "python/convert.hpp"

namespace corvane::bind {

// A real-number argument of an array whose elements have coefficients of
// type C (`fill`, element assignment): what Real takes, except that the
// integer flavours refuse a polynomial whose value has a fraction. Such a
// polynomial reads as a number through its __float__, and the integer
// coefficient would silently drop the fraction of a real polynomial; a whole
// value, or a plain float, is still taken (a float is truncated toward zero).
template <class C>
struct ArrayReal {
  double value = 0.0;
};

}  // namespace corvane::bind

namespace pybind11::detail {

template <class C>
struct type_caster<corvane::bind::ArrayReal<C>> {
  PYBIND11_TYPE_CASTER(corvane::bind::ArrayReal<C>, const_name("float"));
  bool load(handle src, bool convert) {
    make_caster<corvane::bind::Real> real;
    if (!real.load(src, convert)) return false;
    value.value = cast_op<corvane::bind::Real&>(real).value;
    if constexpr (!std::is_same_v<C, double>) {
      if (corvane::bind::is_poly(src) && value.value != std::trunc(value.value)) return false;
    }
    return true;
  }
  static handle cast(corvane::bind::ArrayReal<C> v, return_value_policy, handle) {
    return PyFloat_FromDouble(v.value);
  }
};

}  // namespace pybind11::detail

// The array class with the family's registration (bind_array_<flavour>.cpp),
// and the three view classes (bind_array_<flavour>_views.cpp): two
// translation units per flavour, which a build compiles side by side.
#define CORVANE_ARRAY_CLASS_INSTANCE(P)                                                                    \
  namespace corvane::bind {                                                                               \
  template void RegisterPolyArray<P>(py::module_&, py::module_&, const std::string&);                     \
  template void BindPolyArrayMethods<P>(py::module_&, py::module_&, py::class_<libkavit::PolyArray<P>>&); \
  }

#define CORVANE_ARRAY_VIEWS_INSTANCE(P)                                                                    \
  namespace corvane::bind {                                                                               \
  template void BindPolyArrayViewMethods<P, 1>(py::module_&, py::module_&,                                \
                                               py::class_<libkavit::PolyArrayView<P, 1>>&);               \
  template void BindPolyArrayViewMethods<P, 2>(py::module_&, py::module_&,                                \
                                               py::class_<libkavit::PolyArrayView<P, 2>>&);               \
  template void BindPolyArrayViewMethods<P, 3>(py::module_&, py::module_&,                                \
                                               py::class_<libkavit::PolyArrayView<P, 3>>&);               \
  }
