// Text form, decoding and the folds of many polynomials into one (sum_poly,
// pair_sum, product, union, intersection, symmetric_difference) for the
// polynomial array classes and for lists of polynomials, bound once over the
// receiver R (the array, or a view of depth 1 to 3).
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <boost/iterator/indirect_iterator.hpp>

#include "core/aggregate.hpp"
#include "core/poly_array.hpp"
#include "core/poly_array_decode.hpp"
#include "core/poly_array_text.hpp"
#include "core/poly_logic.hpp"
#include "python/bind_array_compare.hpp"
#include "python/convert.hpp"

namespace corvane::bind {

// A list argument of polynomials of type P: a list or a tuple whose every
// item is an instance of P's class (never a number, a polynomial of another
// class, an array or a view), held without copying the items.
template <class P>
struct PolyList {
  std::vector<py::object> owners;
  std::vector<const P*> items;
  auto begin() const { return boost::make_indirect_iterator(items.begin()); }
  auto end() const { return boost::make_indirect_iterator(items.end()); }
};

}  // namespace corvane::bind

namespace pybind11::detail {

template <class P>
struct type_caster<corvane::bind::PolyList<P>> {
  PYBIND11_TYPE_CASTER(corvane::bind::PolyList<P>, const_name("List[") + make_caster<P>::name + const_name("]"));
  bool load(handle src, bool) {
    if (!src || !(PyList_Check(src.ptr()) || PyTuple_Check(src.ptr()))) return false;
    auto seq = reinterpret_borrow<sequence>(src);
    const std::size_t n = seq.size();
    value.owners.clear();
    value.items.clear();
    value.owners.reserve(n);
    value.items.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      object item = seq[i];
      if (!isinstance<P>(item)) return false;
      value.items.push_back(&item.cast<const P&>());
      value.owners.push_back(std::move(item));
    }
    return true;
  }
};

}  // namespace pybind11::detail

namespace corvane::bind {
namespace array {

// ---- the folds ------------------------------------------------------------------------

// Calls def(name, fold) for each fold of a range of polynomials of type P, in
// registration order. The set functions read polynomials as Boolean
// functions, so only the binary flavours have them.
template <class P, class Def>
void ForEachReduction(Def&& def) {
  using libkavit::Aggregate;
  def("sum_poly", [](auto first, auto last) { return libkavit::FoldAll<Aggregate::kSum>(first, last); });
  def("pair_sum", [](auto first, auto last) { return libkavit::PairSum(first, last); });
  def("product", [](auto first, auto last) { return libkavit::FoldAll<Aggregate::kProduct>(first, last); });
  if constexpr (libkavit::kIsBinary<typename P::Variable>) {
    def("union", [](auto first, auto last) { return libkavit::FoldAll<Aggregate::kUnion>(first, last); });
    def("intersection", [](auto first, auto last) { return libkavit::FoldAll<Aggregate::kIntersection>(first, last); });
    def("symmetric_difference",
        [](auto first, auto last) { return libkavit::FoldAll<Aggregate::kSymmetricDifference>(first, last); });
  }
}

// The folds over a list of polynomials of type P, argument "list".
template <class P>
void BindListReductions(py::module_& m) {
  ForEachReduction<P>([&](const char* name, auto fold) {
    m.def(name, [fold](const PolyList<P>& list) { return fold(list.begin(), list.end()); }, py::arg("list"));
  });
}

// ---- the members ---------------------------------------------------------------------

// __repr__, __str__ and the three decode overloads on the class; the three
// decode_solution overloads and the folds on the module (their one argument
// has no name). The deepest view class is the last of its family, so the
// family's list folds follow its overloads.
template <class R>
void BindTextMembers(py::module_& m, py::class_<R>& cls) {
  using P = typename R::Element;
  cls.def("__repr__", [](const R& r) { return libkavit::ArrayText(r); });
  cls.def("__str__", [](const R& r) { return libkavit::ArrayText(r); });

  auto values_by_dict = [](const R& r, const ValueMap& s, Int32 d) {
    return NumpyOwning(libkavit::DecodeElements(r, s.items, d.value), r.shape());
  };
  auto substituted = [](const R& r, const ValueMap& s, std::nullptr_t) {
    return libkavit::PolyArray<P>(libkavit::SubstituteElements(r, s.items));
  };
  auto values_by_list = [](const R& r, const IntList& s, Int32 d) {
    return NumpyOwning(libkavit::DecodeElements(r, s.items, d.value), r.shape());
  };
  cls.def("decode", values_by_dict, py::arg("solution"), py::arg("default") = 1);
  cls.def("decode", substituted, py::arg("solution"), py::arg("default"));
  cls.def("decode", values_by_list, py::arg("solution"), py::arg("default") = 1);
  m.def("decode_solution", values_by_dict, py::arg("array"), py::arg("solution"), py::arg("default") = 1);
  m.def("decode_solution", substituted, py::arg("array"), py::arg("solution"), py::arg("default"));
  m.def("decode_solution", values_by_list, py::arg("array"), py::arg("solution"), py::arg("default") = 1);

  ForEachReduction<P>([&](const char* name, auto fold) {
    m.def(name, [fold](const R& r) { return libkavit::WithElementRange(r, fold); });
  });
  if constexpr (R::kDepth == libkavit::kMaxViewNestDepth) BindListReductions<P>(m);
}

// Everything this header and bind_array_compare.hpp bind, on the array class
// or a view class.
template <class R>
void BindConversionMembers(py::module_& m, py::class_<R>& cls) {
  BindCompareMembers(cls);
  BindTextMembers(m, cls);
}

}  // namespace array
}  // namespace corvane::bind
