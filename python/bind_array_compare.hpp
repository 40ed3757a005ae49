// Comparison, unary operators, number conversions and iteration of the
// polynomial array classes, bound once over the receiver R (the array, or a
// view of depth 1 to 3).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/poly_array.hpp"
#include "core/poly_array_compare.hpp"
#include "python/array_convert.hpp"
#include "python/bind_array_args.hpp"
#include "python/convert.hpp"

namespace corvane::bind {

// A numpy array result, shown in signatures as "numpy.ndarray[<dtype>]":
// bool for bytes of 0 and 1, numpy.float64 for double, numpy.int32.
template <class T>
struct NumpyResult {
  py::array array;
};

}  // namespace corvane::bind

namespace pybind11::detail {

template <class T>
constexpr auto corvane_numpy_result_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return const_name("numpy.ndarray[bool]");
  else if constexpr (std::is_same_v<T, double>) return const_name("numpy.ndarray[numpy.float64]");
  else return const_name("numpy.ndarray[numpy.int32]");
}

template <class T>
struct type_caster<corvane::bind::NumpyResult<T>> {
  PYBIND11_TYPE_CASTER(corvane::bind::NumpyResult<T>, corvane_numpy_result_name<T>());
  bool load(handle, bool) { return false; }
  static handle cast(const corvane::bind::NumpyResult<T>& r, return_value_policy, handle) {
    return r.array.inc_ref();
  }
};

}  // namespace pybind11::detail

namespace corvane::bind {

// A new numpy array of `shape` over the values, without copying them: the
// array's base is a capsule that owns the vector. An empty result gets a
// buffer of numpy's own.
template <class T, class Shape>
NumpyResult<T> NumpyOwning(std::vector<T>&& values, const Shape& shape) {
  std::vector<py::ssize_t> extents(shape.begin(), shape.end());
  const py::dtype dtype = py::dtype::of<std::conditional_t<std::is_same_v<T, std::uint8_t>, bool, T>>();
  if (values.empty()) return {py::array(dtype, extents)};
  std::vector<py::ssize_t> strides(extents.size(), static_cast<py::ssize_t>(sizeof(T)));
  for (std::size_t k = extents.size(); k-- > 1;) strides[k - 1] = strides[k] * extents[k];
  auto owned = std::make_unique<std::vector<T>>(std::move(values));
  void* data = owned->data();
  py::capsule owner(owned.get(), [](void* p) { delete static_cast<std::vector<T>*>(p); });
  owned.release();
  return {py::array(dtype, extents, strides, data, owner)};
}

namespace array {

using libkavit::ArrayWindow;
using libkavit::PolyArray;
using libkavit::PolyArrayView;
using libkavit::PolyContainer;

// ---- comparison ------------------------------------------------------------------

inline NumpyResult<std::uint8_t> BoolArray(libkavit::BoolMask&& mask) {
  return NumpyOwning(std::move(mask.values), mask.shape);
}

// __eq__ (negate false) or __ne__ (negate true): the right operand as a
// polynomial, an array or a view of the flavour, an iterable made an array,
// or a number made a constant. An integer array meets a float as the real
// constant, so 2.5 never equals 2, alone or inside an iterable.
template <class R>
void DefComparison(py::class_<R>& cls, const char* name, bool negate) {
  using P = typename R::Element;
  using V = typename P::Variable;
  auto with_array = [negate](const R& r, const auto& other) { return BoolArray(libkavit::EqualityMask(r, other, negate)); };
  auto with_poly = [negate](const R& r, const auto& p) { return BoolArray(libkavit::EqualityMaskWith(r, p, negate)); };
  const py::is_operator op;
  cls.def(name, [with_poly](const R& r, const P& p) { return with_poly(r, p); }, op);
  cls.def(name, [with_array](const R& r, const PolyArray<P>& o) { return with_array(r, o); }, op);
  cls.def(name, [with_array](const R& r, const PolyArrayView<P, 1>& o) { return with_array(r, o); }, op);
  cls.def(name, [with_array](const R& r, const PolyArrayView<P, 2>& o) { return with_array(r, o); }, op);
  cls.def(name, [with_array](const R& r, const PolyArrayView<P, 3>& o) { return with_array(r, o); }, op);
  cls.def(name, [with_array](const R& r, const py::iterable& o) {
    if constexpr (std::is_same_v<typename P::Coefficient, int>) {
      // Numbers are met as real constants, as a single float is, so 2.9
      // never equals 2; an operand that holds integer polynomials (which
      // the real conversion refuses) is read in the flavour itself.
      using RealP = libkavit::Poly<V, double>;
      std::optional<libkavit::PolyContainer<RealP>> real;
      try {
        real = ArrayFromPython<RealP>(o);
      } catch (const std::exception&) {
        PyErr_Clear();
      }
      if (real) return with_array(r, *real);
    }
    return with_array(r, ArrayFromPython<P>(o));
  }, op);
  cls.def(name, [with_poly](const R& r, Real x) { return with_poly(r, libkavit::Poly<V, double>(x.value)); }, op);
  cls.def(name, [with_poly](const R& r, Int32 n) { return with_poly(r, P(n.value)); }, op);
}

// ---- iteration ----------------------------------------------------------------------

// The iterator protocol's step: the first call stays on the start, every
// later one advances; at the end StopIteration, and again on every call after.
inline void StepIterator(std::size_t& position, std::size_t end, bool& first_or_done) {
  if (first_or_done) first_or_done = false;
  else ++position;
  if (position == end) {
    first_or_done = true;
    throw py::stop_iteration();
  }
}

// Iteration over the elements of an array or view of at most one axis. The
// state holds a share of the element storage, so an element handed out in
// place stays valid for as long as its object keeps the iterator alive.
template <class P>
struct ElementIteration {
  std::shared_ptr<PolyContainer<P>> storage;
  ArrayWindow window;
  std::size_t position = 0;
  std::size_t count = 0;
  bool first_or_done = true;
};

// Iteration over the first axis of an array or view of two or more axes:
// each row is a view one level deeper than the receiver, which it keeps alive.
template <class P, int RowDepth>
struct RowIteration {
  py::object receiver;
  std::shared_ptr<PolyContainer<P>> storage;
  ArrayWindow window;
  std::size_t position = 0;
  bool first_or_done = true;
};

// The Python class "iterator" of one state type, made on first use and
// local to this module.
template <class State, class Next>
void EnsureIteratorClass(Next next) {
  if (py::detail::get_type_info(typeid(State), false)) return;
  py::class_<State>(py::handle(), "iterator", py::module_local())
      .def("__iter__", [](SelfArg<State> s) { return py::reinterpret_borrow<py::object>(s.object); })
      .def("__next__", std::move(next));
}

template <class R>
py::object IterateElements(const SelfArg<R>& self) {
  using P = typename R::Element;
  using State = ElementIteration<P>;
  EnsureIteratorClass<State>([](SelfArg<State> it) {
    State& s = *it;
    StepIterator(s.position, s.count, s.first_or_done);
    std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(s.window.offset);
    if (!s.window.shape.empty()) offset += static_cast<std::ptrdiff_t>(s.position) * s.window.strides[0];
    P& e = s.storage->data()[offset];
    return KeepAlive(py::cast(&e, py::return_value_policy::reference), it.object);
  });
  const ArrayWindow w = self->window();
  std::size_t count = w.shape.empty() ? 1 : w.shape[0];
  return TieToReceiver(py::cast(State{self->storage(), w, 0, count, true}), self.object);
}

template <class R>
py::object IterateRows(const SelfArg<R>& self) {
  using P = typename R::Element;
  constexpr int RowDepth = R::kDepth + 1;
  using State = RowIteration<P, RowDepth>;
  EnsureIteratorClass<State>([](SelfArg<State> it) {
    State& s = *it;
    StepIterator(s.position, s.window.shape[0], s.first_or_done);
    ArrayWindow row;
    row.shape.assign(s.window.shape.begin() + 1, s.window.shape.end());
    row.strides.assign(s.window.strides.begin() + 1, s.window.strides.end());
    row.offset = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(s.window.offset) +
                                          static_cast<std::ptrdiff_t>(s.position) * s.window.strides[0]);
    return KeepAlive(py::cast(PolyArrayView<P, RowDepth>(s.storage, std::move(row))), s.receiver);
  });
  py::object receiver = HeldReceiver(self.object);
  return KeepAlive(py::cast(State{receiver, self->storage(), self->window(), 0, true}), receiver);
}

// Elements for at most one axis, rows for more. Rows of the deepest view
// class would be views nested one level too deep, so such a view is not
// iterable.
template <class R>
py::object Iterate(const SelfArg<R>& self) {
  if (self->dimension() <= 1) return IterateElements(self);
  if constexpr (R::kDepth == libkavit::kMaxViewNestDepth) {
    throw py::type_error(std::string(libkavit::kNestedViewTooDeep) + ": a view of the deepest class iterates only "
                         "over one axis; iterate over its copy()");
  } else {
    return IterateRows(self);
  }
}

// ---- the members ---------------------------------------------------------------------

// __eq__ and __ne__, then __pos__, __neg__, __index__, __int__, __float__ and
// __iter__, in this order.
template <class R>
void BindCompareMembers(py::class_<R>& cls) {
  using P = typename R::Element;
  using C = typename P::Coefficient;
  using Self = SelfArg<R>;

  DefComparison(cls, "__eq__", false);
  DefComparison(cls, "__ne__", true);

  // +a copies an array; +v is another view of the same elements.
  if constexpr (libkavit::kIsView<R>) {
    cls.def("__pos__", [](Self r) { return TieToReceiver(py::cast(R(*r)), r.object); });
  } else {
    cls.def("__pos__", [](const R& r) { return libkavit::CopyOf(r); });
  }
  cls.def("__neg__", [](const R& r) { return PolyArray<P>(libkavit::Negated(r)); });

  // A real value truncates toward zero; one that no 32-bit integer holds
  // is refused rather than wrapped.
  auto to_int = [](const R& r) -> int {
    C value = libkavit::OnlyValue(r);
    if constexpr (std::is_same_v<C, int>) return value;
    else return libkavit::RealToInt(value);
  };
  cls.def("__index__", to_int);
  cls.def("__int__", to_int);
  cls.def("__float__", [](const R& r) { return static_cast<double>(libkavit::OnlyValue(r)); });
  cls.def("__iter__", [](Self r) { return Iterate(r); });
}

}  // namespace array
}  // namespace corvane::bind
