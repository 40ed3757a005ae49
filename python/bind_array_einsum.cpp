// einsum over polynomial arrays, and the registration of the array families.
#include <pybind11/pybind11.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/poly_array.hpp"
#include "core/poly_array_einsum.hpp"
#include "python/array_convert.hpp"
#include "python/array_registration.hpp"
#include "python/bind_array.hpp"

namespace corvane::bind {

namespace {

using libkavit::PolyArray;
using libkavit::PolyArrayView;
using libkavit::PolyContainer;

// The array families, in registration order: the flavour's polynomial class
// name (the array class is that name followed by "Array") and its
// registration. Each flavour registers the same template from its own
// translation units. The order is that of the module functions' overloads
// which the families append (decode_solution, sum_poly, ...); einsum tries
// the flavours in an order of its own (einsum_dispatch).
struct ArrayFamily {
  const char* poly_name;
  void (*reg)(py::module_&, py::module_&, const std::string&);
};
const ArrayFamily kArrayFamilies[] = {
    {"BinaryPoly", &RegisterPolyArray<libkavit::BinaryPoly>},
    {"BinaryIntPoly", &RegisterPolyArray<libkavit::BinaryIntPoly>},
    {"IsingPoly", &RegisterPolyArray<libkavit::IsingPoly>},
    {"IsingIntPoly", &RegisterPolyArray<libkavit::IsingIntPoly>},
};

template <class T>
bool IsInstanceOfRegistered(py::handle obj) {
  return py::detail::get_type_info(typeid(T)) != nullptr && py::isinstance<T>(obj);
}

// True when obj is an array or a view of flavour P.
template <class P>
bool IsFamilyMember(py::handle obj) {
  return IsInstanceOfRegistered<PolyArray<P>>(obj) || IsInstanceOfRegistered<PolyArrayView<P, 1>>(obj) ||
         IsInstanceOfRegistered<PolyArrayView<P, 2>>(obj) || IsInstanceOfRegistered<PolyArrayView<P, 3>>(obj);
}

template <class P>
bool AnyFamilyMember(const py::args& operands) {
  for (py::handle o : operands)
    if (IsFamilyMember<P>(o)) return true;
  return false;
}

template <class V, class C>
py::object EinsumIn(const std::string& subscripts, const py::args& operands) {
  using P = libkavit::Poly<V, C>;
  std::vector<libkavit::EinsumOperand<V, C>> entries;
  entries.reserve(operands.size());
  for (py::handle o : operands) {
    if (IsInstanceOfRegistered<PolyArray<P>>(o)) {
      entries.push_back({nullptr, &o.cast<const PolyArray<P>&>().values()});
      continue;
    }
    PyObject* it = PyObject_GetIter(o.ptr());
    if (!it) {
      PyErr_Clear();
      throw std::invalid_argument("operand is not iterable object");
    }
    Py_DECREF(it);
    auto owner = std::make_shared<const PolyContainer<P>>(poly_array_from_operand<P>(o));
    entries.push_back({owner, owner.get()});
  }
  PolyContainer<P> result = libkavit::einsum_core<V, C>(subscripts, entries);
  // The result is dropped: its one element is moved out, not copied.
  if (result.dimension() == 0) return py::cast(P(std::move(result())));
  return py::cast(PolyArray<P>(std::move(result)));
}

// Chooses the flavour of the first family, in a fixed order, that any
// operand belongs to, wherever it stands.
py::object einsum_dispatch(const std::string& subscripts, const py::args& operands) {
  using namespace libkavit;
  if (AnyFamilyMember<BinaryPoly>(operands)) return EinsumIn<Binary, double>(subscripts, operands);
  if (AnyFamilyMember<IsingPoly>(operands)) return EinsumIn<Ising, double>(subscripts, operands);
  if (AnyFamilyMember<BinaryIntPoly>(operands)) return EinsumIn<Binary, int>(subscripts, operands);
  if (AnyFamilyMember<IsingIntPoly>(operands)) return EinsumIn<Ising, int>(subscripts, operands);
  throw std::runtime_error("operand is not polynomial array. Maybe numpy einsum should be called.");
}

}  // namespace

void register_poly_arrays(py::module_& m, py::module_& constraint) {
  m.attr("MAX_VIEW_NEST_DEPTH") = libkavit::kMaxViewNestDepth;
  for (const ArrayFamily& f : kArrayFamilies) f.reg(m, constraint, std::string(f.poly_name) + "Array");
  m.def("einsum", &einsum_dispatch);
  m.def("sum_poly", &einsum_dispatch);
  m.attr("newaxis") = py::none();
}

}  // namespace corvane::bind
