// The aggregate module functions: sum_poly, pair_sum, product, union,
// intersection and symmetric_difference, over a range or an iterable of
// indices with a callable. Their forms over a polynomial array, a view or a
// list of polynomials are added later, with the array classes
// (bind_array_text.hpp), and are therefore tried after these.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/aggregate.hpp"
#include "core/poly_kind.hpp"
#include "python/convert.hpp"
#include "python/fast_calls.hpp"
#include "python/registration.hpp"

namespace corvane::bind {
namespace {

using libkavit::Aggregate;
using libkavit::FoldRule;
using libkavit::PolyKind;

// ---- the indices a function is called with ---------------------------------

struct Indices {
  std::optional<libkavit::IndexRange> range;
  std::vector<std::uint32_t> list;

  std::size_t size() const { return range ? range->size() : list.size(); }
  std::int64_t operator[](std::size_t k) const { return range ? (*range)[k] : std::int64_t{list[k]}; }
  // The first call is made with start also when the range holds no index.
  std::int64_t first() const { return range ? range->start() : std::int64_t{list[0]}; }
  std::int64_t second() const { return range ? range->start() + range->step() : std::int64_t{list[1]}; }
  std::uint32_t variable(std::size_t k) const {
    return range ? libkavit::RangeVariableIndex((*range)[k]) : list[k];
  }
  // An iterable needs `minimum` elements; a range may hold none.
  void Require(std::size_t minimum) const {
    if (!range && list.size() < minimum) throw std::invalid_argument("Invalid argument");
  }
};

Indices Collect(const py::iterable& iterable) {
  Indices idx;
  for (py::handle e : iterable) idx.list.push_back(index_from_python(e));
  return idx;
}

std::string FunctionName(const py::function& func) {
  py::object name = func.attr("__name__");
  if (!py::isinstance<py::str>(name) && !py::isinstance<py::bytes>(name)) throw_cast_error(name, "std::string");
  return name.cast<std::string>();
}

// ---- polynomial classes ------------------------------------------------------

template <Aggregate A>
bool Serves(PolyKind kind) {
  return !FoldRule<A>::kBinaryOnly || libkavit::IsBinaryKind(kind);
}

// The kind whose variables replace the callable, when its name starts with a
// class prefix that the function serves.
template <Aggregate A>
std::optional<PolyKind> Shortcut(const py::function& func) {
  auto kind = libkavit::KindFromName(FunctionName(func));
  if (kind && Serves<A>(*kind)) return kind;
  return std::nullopt;
}

// The class of the first value, tested in this order.
template <Aggregate A>
PolyKind SelectKind(py::handle first) {
  if (py::isinstance<libkavit::BinaryPoly>(first)) return PolyKind::kBinary;
  if (!FoldRule<A>::kBinaryOnly && py::isinstance<libkavit::IsingPoly>(first)) return PolyKind::kIsing;
  if (py::isinstance<libkavit::BinaryIntPoly>(first)) return PolyKind::kBinaryInt;
  if (!FoldRule<A>::kBinaryOnly && py::isinstance<libkavit::IsingIntPoly>(first)) return PolyKind::kIsingInt;
  throw std::invalid_argument("Invalid argument");
}

// Runs body(type_identity<P>) for the polynomial type of a kind that the
// function serves.
template <Aggregate A, class Body>
py::object ForKind(PolyKind kind, Body&& body) {
  return libkavit::VisitKind(kind, [&](auto tag) -> py::object {
    using P = typename decltype(tag)::type;
    if constexpr (FoldRule<A>::kBinaryOnly && !libkavit::kIsBinary<typename P::Variable>) {
      throw std::logic_error("polynomial kind not served");
    } else {
      return body(tag);
    }
  });
}

// A later value of the callable as the selected class. An exact instance
// of the class that nobody else refers to gives up its polynomial; any other
// is copied, so an object the callable keeps is never changed. An object
// that denotes a value it does not own (an array's element read in place) is
// copied too: the array still holds that value. So is an instance of a
// subclass: its own code (a finalizer, a method of the subclass) may still
// read the value once it is released.
template <class P>
P TakeValue(py::object v) {
  if (!py::isinstance<P>(v)) throw_cast_error(v, py::type_id<P>().c_str());
  if (Py_TYPE(v.ptr()) == fast::bound_type<P> && v.ref_count() < 2 &&
      reinterpret_cast<py::detail::instance*>(v.ptr())->owned)
    return std::move(v.cast<P&>());
  return v.cast<const P&>();
}

// ---- the function bodies -----------------------------------------------------

// sum_poly, product, union, intersection, symmetric_difference: the fold of
// func over the indices, the first value combined last.
template <Aggregate A>
py::object FoldByFunction(const py::function& func, const Indices& idx) {
  idx.Require(1);
  if (auto kind = Shortcut<A>(func)) {
    return ForKind<A>(*kind, [&](auto tag) {
      using P = typename decltype(tag)::type;
      return py::cast(libkavit::FoldVariables<A, P>(idx.size(), [&](std::size_t k) { return idx.variable(k); }));
    });
  }
  py::object first = func(idx.first());
  // A single value is the result as it is.
  if (idx.size() == 1) return first;
  // An empty range still calls func(start), which only picks the class of
  // the (identity) result.
  return ForKind<A>(SelectKind<A>(first), [&](auto tag) {
    using P = typename decltype(tag)::type;
    if (idx.size() == 0) return py::cast(FoldRule<A>::template Identity<P>());
    const P& f = first.cast<const P&>();
    return py::cast(libkavit::FoldHeldBack<A>(
        f, idx.size() - 1, [&](std::size_t k) { return TakeValue<P>(func(idx[k + 1])); }));
  });
}

// The number of parameters of func, as inspect.signature counts them.
std::size_t ParameterCount(const py::function& func) {
  return py::len(py::module_::import("inspect").attr("signature")(func).attr("parameters"));
}

py::object PairSumByFunction(const py::function& func, const Indices& idx) {
  constexpr Aggregate A = Aggregate::kSum;
  idx.Require(2);
  if (auto kind = Shortcut<A>(func)) {
    return ForKind<A>(*kind, [&](auto tag) {
      using P = typename decltype(tag)::type;
      return py::cast(libkavit::PairSumVariables<P>(idx.size(), [&](std::size_t k) { return idx.variable(k); }));
    });
  }
  std::size_t params = ParameterCount(func);
  if (params != 1 && params != 2) throw std::invalid_argument("Invalid argument");
  // The first value only picks the class; it is not part of the sum.
  py::object first = params == 1 ? func(idx.first()) : func(idx.first(), idx.second());
  return ForKind<A>(SelectKind<A>(first), [&](auto tag) {
    using P = typename decltype(tag)::type;
    if (params == 1)
      return py::cast(libkavit::PairSumOfValues<P>(idx.size(), [&](std::size_t k) { return TakeValue<P>(func(idx[k])); }));
    return py::cast(libkavit::PairSumOfPairValues<P>(
        idx.size(), [&](std::size_t a, std::size_t b) { return TakeValue<P>(func(idx[a], idx[b])); }));
  });
}

// ---- registration --------------------------------------------------------------

using Body = py::object (*)(const py::function&, const Indices&);

void DefIndexForms(py::module_& m, const char* name, Body body) {
  using I32 = Int32;
  auto range = [](I32 start, I32 stop, I32 step) {
    Indices idx;
    idx.range.emplace(start.value, stop.value, step.value);
    return idx;
  };
  m.def(name, [body, range](I32 stop, const py::function& func) { return body(func, range({0}, stop, {1})); },
        py::arg("stop"), py::arg("func"));
  m.def(
      name,
      [body, range](I32 start, I32 stop, const py::function& func) { return body(func, range(start, stop, {1})); },
      py::arg("start"), py::arg("stop"), py::arg("func"));
  m.def(
      name,
      [body, range](I32 start, I32 stop, I32 step, const py::function& func) {
        return body(func, range(start, stop, step));
      },
      py::arg("start"), py::arg("stop"), py::arg("step"), py::arg("func"));
  m.def(
      name, [body](const py::iterable& iterable, const py::function& func) { return body(func, Collect(iterable)); },
      py::arg("iterable"), py::arg("func"));
}

}  // namespace

void register_poly_functions(py::module_& m) {
  DefIndexForms(m, "sum_poly", &FoldByFunction<Aggregate::kSum>);
  DefIndexForms(m, "pair_sum", &PairSumByFunction);
  DefIndexForms(m, "product", &FoldByFunction<Aggregate::kProduct>);
  DefIndexForms(m, "union", &FoldByFunction<Aggregate::kUnion>);
  DefIndexForms(m, "intersection", &FoldByFunction<Aggregate::kIntersection>);
  DefIndexForms(m, "symmetric_difference", &FoldByFunction<Aggregate::kSymmetricDifference>);
}

}  // namespace corvane::bind
