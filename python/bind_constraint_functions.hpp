// The functions of `corvane.constraint`: thin calls of the core builders,
// for a polynomial of each flavour and (from the array registration) for
// arrays and views, whose elements are summed first. Each name gets one overload per flavour (two
// for penalty: the plain form first, so that a str second argument is the
// label and a number is eq).
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/constraint_builders.hpp"
#include "core/constraint_range.hpp"
#include "core/range_poly.hpp"
#include "python/bind_constraint.hpp"
#include "python/bind_constraint_types.hpp"
#include "python/convert.hpp"

namespace corvane::bind {

namespace cons {

// The seven overloads for a first argument of type Source (a polynomial, or
// an array whose elements are summed), whose polynomial is PolyOf{}(source).
template <class Source, class PolyOf>
void DefConstraintFunctions(py::module_& constraint) {
  using P = std::decay_t<decltype(PolyOf{}(std::declval<const Source&>()))>;
  using C = typename P::Coefficient;
  using N = typename Flavour<typename P::Variable, C>::Number;
  using Optional = std::optional<N>;
  using Method = libkavit::IntegerEncodingMethod;
  auto value = [](const Optional& x) -> std::optional<C> {
    if (!x) return std::nullopt;
    return static_cast<C>(*x);
  };

  constraint.def(
      "penalty",
      [](Operand<Source> s, const std::string& label) { return libkavit::constraint::Penalty(P(PolyOf{}(*s)), label); },
      py::arg("poly"), py::arg("label") = "");
  constraint.def(
      "penalty",
      [value](Operand<Source> s, const Optional& eq, const Optional& le, const Optional& ge, const Optional& lt,
              const Optional& gt, const std::string& label) {
        auto condition = libkavit::ConditionFromKeywords<C>(value(eq), value(le), value(ge), value(lt), value(gt));
        if (!condition) return libkavit::constraint::Penalty(P(PolyOf{}(*s)), label);
        return libkavit::constraint::Penalty(P(PolyOf{}(*s)), *condition, label);
      },
      py::arg("poly"), py::arg("eq") = py::none(), py::arg("le") = py::none(), py::arg("ge") = py::none(),
      py::arg("lt") = py::none(), py::arg("gt") = py::none(), py::arg("label") = "");
  constraint.def(
      "equal_to",
      [](Operand<Source> s, N eq, const std::string& label) {
        return libkavit::EqualToChecked(PolyOf{}(*s), static_cast<C>(eq), label);
      },
      py::arg("poly"), py::arg("eq"), py::arg("label") = "");
  constraint.def(
      "one_hot",
      [](Operand<Source> s, const std::string& label) { return libkavit::EqualToChecked(PolyOf{}(*s), C(1), label); },
      py::arg("poly"), py::arg("label") = "");
  constraint.def(
      "less_equal",
      [](Operand<Source> s, Int32 le, const std::string& label, Operand<Method> method) {
        return libkavit::constraint::LessEqualByMethod(PolyOf{}(*s), le.value, label, *method);
      },
      py::arg("poly"), py::arg("le"), py::arg("label") = "", py::arg("method") = Method::Default);
  constraint.def(
      "greater_equal",
      [](Operand<Source> s, Int32 ge, const std::string& label, Operand<Method> method) {
        return libkavit::constraint::GreaterEqualByMethod(PolyOf{}(*s), ge.value, label, *method);
      },
      py::arg("poly"), py::arg("ge"), py::arg("label") = "", py::arg("method") = Method::Default);
  constraint.def(
      "clamp",
      [](Operand<Source> s, Int32 ge, Int32 le, const std::string& label, Operand<Method> method) {
        return libkavit::constraint::ClampByMethod(PolyOf{}(*s), ge.value, le.value, label, *method);
      },
      py::arg("poly"), py::arg("ge"), py::arg("le"), py::arg("label") = "", py::arg("method") = Method::Default);
}

// A polynomial stands for itself.
struct Itself {
  template <class P>
  const P& operator()(const P& p) const noexcept {
    return p;
  }
};

}  // namespace cons

template <class V, class C>
void register_constraint_functions(py::module_& constraint) {
  cons::DefConstraintFunctions<libkavit::Poly<V, C>, cons::Itself>(constraint);
}

}  // namespace corvane::bind
