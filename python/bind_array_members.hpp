// Member bodies of the polynomial array classes, written once over the
// receiver R (the array, or a view of depth 1 to 3) and bound in the order
// that decides overload choice. Include only from the translation units that
// instantiate a flavour.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/poly_array.hpp"
#include "core/poly_array_assign.hpp"
#include "core/poly_array_index.hpp"
#include "core/poly_array_manip.hpp"
#include "core/poly_array_reduce.hpp"
#include "python/array_convert.hpp"
#include "python/bind_array.hpp"
#include "python/bind_array_args.hpp"
#include "python/bind_array_constraint.hpp"
#include "python/bind_array_flavour.hpp"
#include "python/bind_array_operators.hpp"
#include "python/bind_array_text.hpp"
#include "python/convert.hpp"
#include "python/fast_calls.hpp"

namespace corvane::bind {
namespace array {

using libkavit::ArrayWindow;
using libkavit::kMaxViewNestDepth;
using libkavit::PolyArray;
using libkavit::PolyArrayView;

template <class R>
inline constexpr bool kDeepest = R::kDepth == kMaxViewNestDepth;

// ---- results ------------------------------------------------------------------

// The view one level deeper over window w, or, from the deepest class, the
// refusal to build one.
template <class R>
py::object DeeperViewObject(const R& r, ArrayWindow w) {
  if constexpr (kDeepest<R>) {
    throw std::runtime_error(libkavit::kNestedViewTooDeep);
  } else {
    return py::cast(libkavit::DeeperView(r, std::move(w)));
  }
}

// A new array holding copies of the elements of window w of the receiver.
template <class R>
py::object CopiedWindow(const R& r, ArrayWindow w) {
  PolyArrayView<typename R::Element, kMaxViewNestDepth> v(r.storage(), std::move(w));
  return py::cast(libkavit::CopyOf(v));
}

template <class P>
py::object NewArray(libkavit::PolyContainer<P> c) {
  return py::cast(PolyArray<P>(std::move(c)));
}

// A result without axes is its single element, as a polynomial (moved out:
// the container is the caller's result and is dropped).
template <class P>
py::object ArrayOrElement(libkavit::PolyContainer<P> c) {
  if (c.dimension() == 0) return py::cast(P(std::move(c())));
  return NewArray<P>(std::move(c));
}

// A polynomial object that denotes an element in place. It shares the
// element storage, so the element stays valid even if the array later gets
// new storage; the binding keeps the receiver alive as well.
template <class R>
py::object ElementInPlace(const R& r, typename R::Element& e) {
  using Container = typename R::Container;
  py::object o = py::cast(&e, py::return_value_policy::reference);
  auto* share = new std::shared_ptr<Container>(r.storage());
  py::capsule keeper(share, [](void* p) { delete static_cast<std::shared_ptr<Container>*>(p); });
  py::detail::keep_alive_impl(o, keeper);
  return o;
}

// ---- bodies ------------------------------------------------------------------------

template <class R>
py::tuple ToTuple(const R& values) {
  py::tuple t(values.size());
  for (std::size_t k = 0; k < values.size(); ++k) t[k] = py::int_(values[k]);
  return t;
}

template <class R>
py::object GetByIntegers(const R& r, std::vector<int> given) {
  std::vector<std::size_t> idx = libkavit::CheckIntegerIndices(r.shape(), given.data(), given.size());
  if (idx.size() == r.dimension()) return py::cast(typename R::Element(libkavit::ElementAt(r, libkavit::OffsetOf(r, idx))));
  return DeeperViewObject(r, libkavit::LeadingIndexWindow(r, idx));
}

template <class R>
py::object GetByKey(const R& r, py::handle key, bool is_tuple) {
  libkavit::IndexKey k = libkavit::ParseIndexKey(KeyItems(key, is_tuple), r.shape());
  if (k.IsFullIndex(r.dimension()))
    return py::cast(typename R::Element(libkavit::ElementAt(r, libkavit::OffsetOf(r, k.indices))));
  return DeeperViewObject(r, libkavit::KeyWindow(r, k));
}

// The region written by an assignment, as the result of __setitem__: a view
// one level deeper, or None from the deepest class.
template <class R>
py::object AssignedRegion(const R& r, ArrayWindow w) {
  if constexpr (kDeepest<R>) return py::none();
  else return py::cast(libkavit::DeeperView(r, std::move(w)));
}

template <class R>
py::object SetPoly(const R& r, py::handle key, bool is_tuple, const typename R::Element& p) {
  using P = typename R::Element;
  libkavit::IndexKey k = libkavit::ParseIndexKey(KeyItems(key, is_tuple), r.shape());
  if (k.IsFullIndex(r.dimension())) {
    P& e = libkavit::ElementAt(r, libkavit::OffsetOf(r, k.indices));
    e = p;
    return py::cast(P(e));
  }
  ArrayWindow w = libkavit::KeyWindow(r, k);
  libkavit::Fill(PolyArrayView<P, kMaxViewNestDepth>(r.storage(), w), p);
  return AssignedRegion(r, std::move(w));
}

template <class R, class E>
py::object SetArray(const R& r, py::handle key, bool is_tuple, const E& value) {
  const std::size_t items = is_tuple ? py::reinterpret_borrow<py::tuple>(key).size() : 1;
  if (items > r.dimension()) throw std::out_of_range("the number of arguments exceeds the dimension of array");
  libkavit::IndexKey k = libkavit::ParseIndexKey(KeyItems(key, is_tuple), r.shape());
  ArrayWindow w = libkavit::KeyWindow(r, k);
  libkavit::AssignBroadcast(r, w, value);
  return AssignedRegion(r, std::move(w));
}

// Nested lists of element copies, one level per axis. Making the lists may
// run the garbage collector and with it finalizers that give the array new
// contents: the storage read here is held.
template <class R>
py::list ToList(const R& r) {
  const ArrayWindow w = r.window();
  if (w.shape.empty() || r.size() == 0) return py::list();
  const auto storage = r.storage();
  auto* data = storage->data();
  auto build = [&](auto&& self, std::size_t level, std::ptrdiff_t offset) -> py::list {
    py::list out(w.shape[level]);
    for (std::size_t i = 0; i < w.shape[level]; ++i) {
      std::ptrdiff_t off = offset + static_cast<std::ptrdiff_t>(i) * w.strides[level];
      if (level + 1 == w.shape.size()) out[i] = py::cast(typename R::Element(data[off]));
      else out[i] = self(self, level + 1, off);
    }
    return out;
  };
  return build(build, 0, static_cast<std::ptrdiff_t>(w.offset));
}

template <class R>
py::object ToNumpy(const R& r) {
  using C = typename R::Element::Coefficient;
  std::vector<C> values = libkavit::ConstantValues(r);
  std::vector<py::ssize_t> shape(r.shape().begin(), r.shape().end());
  py::array_t<C> out(shape);
  if (!values.empty()) std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(C));
  return out;
}

// ---- binding -----------------------------------------------------------------------

// r[i]: the first __getitem__ overload.
template <class R>
py::object ItemAt(SelfArg<R> r, Int32 i) {
  return TieToReceiver(GetByIntegers(*r, {i.value}), r.object);
}

// The storage offset of the element at `index` (one exact int per axis, each
// within its extent), or false when the key is anything else: other keys,
// and indices out of range, go to the general path with its errors.
template <class R>
bool FastElementOffset(const R& r, PyObject* const* items, std::size_t count, std::size_t& offset) {
  const libkavit::ArrayShape& shape = r.shape();
  if (count != shape.size() || count == 0) return false;
  std::ptrdiff_t off = 0;
  for (std::size_t a = 0; a < count; ++a) {
    std::int32_t given = 0;
    if (!fast::exact_int32(items[a], given)) return false;
    const auto n = static_cast<std::int64_t>(shape[a]);
    const std::int64_t k = given < 0 ? given + n : given;
    if (k < 0 || k >= n) return false;
    std::ptrdiff_t stride = 0;
    if constexpr (R::kDepth == 0) stride = static_cast<std::ptrdiff_t>(r.values().strides()[a]);
    else stride = r.window().strides[a];
    off += static_cast<std::ptrdiff_t>(k) * stride;
  }
  if constexpr (R::kDepth > 0) off += static_cast<std::ptrdiff_t>(r.window().offset);
  offset = static_cast<std::size_t>(off);
  return true;
}

// r[i] and r[i, j, ...] naming one element, for an exact instance and exact
// 32-bit ints, ahead of the dispatch (see fast_calls.hpp): the element's
// copy, holding the array alive as the general path's keep-alive does.
template <class R>
PyObject* FastItemAt(PyObject* const* args, Py_ssize_t nargs) {
  using P = typename R::Element;
  if (nargs != 2 || fast::bound_info<P> == nullptr) return fast::declined();
  R* r = fast::exact_value<R>(args[0]);
  if (r == nullptr) return fast::declined();
  PyObject* key = args[1];
  std::size_t offset = 0;
  const bool found = PyTuple_CheckExact(key)
                         ? FastElementOffset(*r, &PyTuple_GET_ITEM(key, 0), static_cast<std::size_t>(PyTuple_GET_SIZE(key)), offset)
                         : FastElementOffset(*r, &key, 1, offset);
  if (!found) return fast::declined();
  return fast::guarded([&]() -> PyObject* {
    const P& element = libkavit::ElementAt(*r, offset);
    // What the copy constructor makes, written into a kept object's value.
    PyObject* o = fast::new_filled<P>([&](P& copy) {
      copy.symbol = element.symbol;
      copy.terms.CopyIntoEmpty(element.terms);
    });
    if (o != nullptr) fast::keep_with<P>(o, args[0]);
    return o;
  });
}

// Registers one __setitem__ family: the value kind Value with the tuple,
// slice and object keys, in that order.
template <class R, class Value, class Body>
void DefSetItem(py::class_<R>& cls, Body body) {
  using Self = SelfArg<R>;
  cls.def("__setitem__", [body](Self r, const py::tuple& key, Value v) { return TieToReceiver(body(*r, key, true, v), r.object); });
  cls.def("__setitem__", [body](Self r, const py::slice& key, Value v) { return TieToReceiver(body(*r, key, false, v), r.object); });
  cls.def("__setitem__", [body](Self r, const py::object& key, Value v) { return TieToReceiver(body(*r, key, false, v), r.object); });
}

// Rows shared by the array and the view classes, in registration order,
// from `data` to `__setitem__`.
template <class R>
void BindCommonMembers(py::class_<R>& cls) {
  using P = typename R::Element;
  using Array = PolyArray<P>;
  using Self = SelfArg<R>;
  using RealArg = ArrayReal<typename P::Coefficient>;

  cls.def_property_readonly("data", [](Self r) -> py::object {
    if (r->size() == 0) return py::none();
    return TieToReceiver(ElementInPlace(*r, libkavit::ElementAt(*r, r->window().offset)), r.object);
  });
  cls.def_property_readonly("size", [](const R& r) { return r.size(); });
  cls.def_property_readonly("itemsize", [](const R&) { return libkavit::kPolyItemSize; });
  cls.def_property_readonly("ndim", [](const R& r) { return r.dimension(); });
  cls.def_property_readonly("strides", [](const R& r) -> py::object { return ToTuple(r.strides()); });
  if constexpr (libkavit::kIsView<R>) {
    cls.def_property_readonly("shape", [](const R& r) -> py::object { return ToTuple(r.shape()); });
  } else {
    cls.def_property(
        "shape", [](const R& r) -> py::object { return ToTuple(r.shape()); },
        [](R& r, const IntList& shape) { r.SetShape(shape.items); });
  }
  cls.def_property_readonly("isview", [](const R&) { return libkavit::kIsView<R>; });

  // T, transpose and view: views one level deeper, except from the deepest
  // class, whose T and transpose copy and whose view refuses.
  auto transposed = [](const R& r, const std::vector<int>* perm) -> py::object {
    ArrayWindow w = libkavit::TransposedWindow(r, perm);
    if constexpr (kDeepest<R>) return CopiedWindow(r, std::move(w));
    else return DeeperViewObject(r, std::move(w));
  };
  if constexpr (kDeepest<R>) {
    cls.def_property_readonly("T", [transposed](const R& r) { return transposed(r, nullptr); });
    cls.def("transpose", [transposed](const R& r) { return transposed(r, nullptr); });
    cls.def("transpose", [transposed](const R& r, const py::tuple& axes) {
      std::vector<int> p = ArgsToVector(axes);
      return transposed(r, &p);
    }, py::arg("axes"));
    cls.def("transpose", [transposed](const R& r, const py::args& args) {
      std::vector<int> p = ArgsToVector(args);
      return transposed(r, &p);
    });
    cls.def("view", [](const R&) -> py::object { throw std::runtime_error(libkavit::kNestedViewTooDeep); });
  } else {
    cls.def_property_readonly("T", [transposed](Self r) { return TieToReceiver(transposed(*r, nullptr), r.object); });
    cls.def("transpose", [transposed](Self r) { return TieToReceiver(transposed(*r, nullptr), r.object); });
    cls.def("transpose", [transposed](Self r, const py::tuple& axes) {
      std::vector<int> p = ArgsToVector(axes);
      return TieToReceiver(transposed(*r, &p), r.object);
    }, py::arg("axes"));
    cls.def("transpose", [transposed](Self r, const py::args& args) {
      std::vector<int> p = ArgsToVector(args);
      return TieToReceiver(transposed(*r, &p), r.object);
    });
    cls.def("view", [](Self r) { return TieToReceiver(DeeperViewObject(*r, r->window()), r.object); });
  }

  cls.def("copy", [](const R& r) { return libkavit::CopyOf(r); });
  cls.def("diagonal", [](const R& r, Int32 offset, AxisArg axis1, AxisArg axis2) {
    return Array(libkavit::Diagonal(r, offset, static_cast<std::size_t>(axis1.value), static_cast<std::size_t>(axis2.value)));
  }, py::arg("offset") = Int32(0), py::arg("axis1") = AxisArg(0), py::arg("axis2") = AxisArg(1));
  cls.def("fill", [](const R& r, const P& value) { libkavit::Fill(r, value); }, py::arg("value"));
  cls.def("fill", [](const R& r, Int32 value) { libkavit::Fill(r, P(value.value)); }, py::arg("value"));
  cls.def("fill", [](const R& r, RealArg value) { libkavit::Fill(r, ArrayConstant<P>(value.value)); },
          py::arg("value"));
  cls.def("flatten", [](const R& r) { return Array(libkavit::Flattened(r)); });
  cls.def("ravel", [](const R& r) { return Array(libkavit::Flattened(r)); });
  cls.def("roll", [](const R& r, Int32 shift) { return Array(libkavit::Rolled(r, shift.value)); }, py::arg("shift"));
  cls.def("roll", [](const R& r, Int32 shift, Int32 axis) {
    return Array(libkavit::Rolled(r, shift.value, axis.value));
  }, py::arg("shift"), py::arg("axis"));
  cls.def("reshape", [](const R& r, const IntList& shape) { return Array(libkavit::Reshaped(r, shape.items)); },
          py::arg("shape"));
  cls.def("reshape", [](const R& r, const py::args& args) { return Array(libkavit::Reshaped(r, ArgsToVector(args))); });

  cls.def("sum", [](const R& r) { return libkavit::SumAll(r); });
  cls.def("sum", [](const R& r, Int32 axis) {
    return ArrayOrElement<P>(libkavit::SumAlong(r, {libkavit::CheckSumAxis(axis.value, r.dimension())}));
  }, py::arg("axis"));
  cls.def("sum", [](const R& r, const py::tuple& axis) {
    return ArrayOrElement<P>(libkavit::SumAlong(r, libkavit::CheckSumAxes(ArgsToVector(axis), r.dimension())));
  }, py::arg("axis"));
  cls.def("tolist", [](const R& r) { return ToList(r); });
  cls.def("numpy", [](const R& r) { return ToNumpy(r); });

  cls.def("__len__", [](const R& r) { return r.dimension() == 0 ? std::size_t(0) : r.shape()[0]; });
  cls.def("__getitem__", &ItemAt<R>);
  cls.def("__getitem__", [](Self r, Int32 i, Int32 j) {
    return TieToReceiver(GetByIntegers(*r, {i.value, j.value}), r.object);
  });
  cls.def("__getitem__", [](Self r, Int32 i, Int32 j, Int32 k) {
    return TieToReceiver(GetByIntegers(*r, {i.value, j.value, k.value}), r.object);
  });
  cls.def("__getitem__", [](Self r, const py::tuple& key) { return TieToReceiver(GetByKey(*r, key, true), r.object); });
  cls.def("__getitem__", [](Self r, const py::slice& key) { return TieToReceiver(GetByKey(*r, key, false), r.object); });

  auto set_poly = [](const R& r, py::handle key, bool t, const P& p) { return SetPoly(r, key, t, p); };
  auto set_array = [](const R& r, py::handle key, bool t, const auto& v) { return SetArray(r, key, t, v); };
  DefSetItem<R, const P&>(cls, set_poly);
  DefSetItem<R, const Array&>(cls, set_array);
  DefSetItem<R, const PolyArrayView<P, 1>&>(cls, set_array);
  DefSetItem<R, const PolyArrayView<P, 2>&>(cls, set_array);
  DefSetItem<R, const PolyArrayView<P, 3>&>(cls, set_array);
  DefSetItem<R, const py::iterable&>(cls, [](const R& r, py::handle key, bool t, const py::iterable& v) {
    return SetArray(r, key, t, Array(ArrayFromPython<P>(v)));
  });
  DefSetItem<R, RealArg>(cls, [](const R& r, py::handle key, bool t, RealArg v) {
    return SetPoly(r, key, t, ArrayConstant<P>(v.value));
  });
  DefSetItem<R, Int32>(cls, [](const R& r, py::handle key, bool t, Int32 v) { return SetPoly(r, key, t, P(v.value)); });
  BindArrayOperators(cls);

  fast::remember_type<R>(cls);
  fast::install<&FastItemAt<R>>(cls, "__getitem__");
  fast::install_subscript<&FastItemAt<R>>(cls);
}

// Class attributes that every class of the family carries.
template <class R>
void BindClassAttributes(py::class_<R>& cls) {
  cls.attr("__array_priority__") = 10;
  // Arrays compare element-wise, so they cannot be hashed.
  cls.attr("__hash__") = py::none();
}

}  // namespace array

template <class P>
void BindPolyArrayMethods(py::module_& m, py::module_&, py::class_<libkavit::PolyArray<P>>& cls) {
  using Array = libkavit::PolyArray<P>;
  cls.def(py::init([](const Array& other) { return Array(other); }));
  cls.def(py::init([](const py::tuple& shape) { return Array::OfShape(array::ShapeFromItems(shape)); }),
          py::arg("shape"));
  cls.def(py::init([](const py::iterable& object) { return Array(ArrayFromPython<P>(object)); }), py::arg("object"));
  cls.def(py::init([](const py::args& args) { return Array::OfShape(array::ShapeFromItems(args)); }));
  array::BindCommonMembers(cls);
  array::BindConversionMembers(m, cls);
  array::BindClassAttributes(cls);
}

template <class P, int Depth>
void BindPolyArrayViewMethods(py::module_& m, py::module_&, py::class_<libkavit::PolyArrayView<P, Depth>>& cls) {
  array::BindCommonMembers(cls);
  array::BindConversionMembers(m, cls);
  array::BindClassAttributes(cls);
}

template <class P>
void RegisterPolyArray(py::module_& m, py::module_& constraint, const std::string& name) {
  ArrayClasses<P> classes{
      py::class_<libkavit::PolyArray<P>>(m, name.c_str()),
      py::class_<libkavit::PolyArrayView<P, 1>>(m, (name + "View1").c_str()),
      py::class_<libkavit::PolyArrayView<P, 2>>(m, (name + "View2").c_str()),
      py::class_<libkavit::PolyArrayView<P, 3>>(m, (name + "View3").c_str()),
  };
  BindPolyArrayMethods<P>(m, constraint, classes.array);
  BindPolyArrayViewMethods<P, 1>(m, constraint, classes.view1);
  BindPolyArrayViewMethods<P, 2>(m, constraint, classes.view2);
  BindPolyArrayViewMethods<P, 3>(m, constraint, classes.view3);
  BindArrayConstraintFunctions<P>(constraint);
}

}  // namespace corvane::bind
