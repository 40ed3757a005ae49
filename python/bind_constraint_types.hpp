// What the constraint classes hold and take from Python: the flavour table,
// operands that refuse None, the value behind the term class (a term of its
// own, or one stored in a list) and the value behind the term-reference
// class (a term stored in a model).
//
// For the quadratic models: a model hands out references to its stored terms
// as TermRefHandle<V, C>(model_object, finder), where finder returns the
// reference as long as the term exists and nothing once it is gone; the
// handle keeps model_object alive. Terms and lists reach a model's
// constructors as TermHandle<V, C> (read with get()) and ConstraintList<V, C>.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "client/docstring.hpp"
#include "core/constraint.hpp"
#include "core/constraint_term.hpp"
#include "python/convert.hpp"

namespace corvane::bind {

// An argument that must be an instance of T's Python class: None matches no
// overload (so a method raises TypeError and an operator returns
// NotImplemented) instead of becoming a null reference.
template <class T>
struct Operand {
  T* ptr = nullptr;
  T& operator*() const noexcept { return *ptr; }
  T* operator->() const noexcept { return ptr; }
};

// A position in a list ("int"): an integer, negative ones counting from the
// end; never a float or one of our polynomials.
struct ListPosition {
  long long value = 0;
};

namespace cons {

// What differs between the four constraint families: S the family's own
// types, T its twin (the other coefficient type), R the real family of the
// same variable kind.
template <class V, class C>
struct Flavour {
  static constexpr bool kInteger = std::is_same_v<C, int>;
  using Other = std::conditional_t<kInteger, double, int>;
  using Constraint = libkavit::Constraint<V, C>;
  using TwinConstraint = libkavit::Constraint<V, Other>;
  using RealConstraint = libkavit::Constraint<V, double>;
  using Term = libkavit::ConstraintTerm<V, C, C>;
  using TwinTerm = libkavit::ConstraintTerm<V, Other, Other>;
  using RealTerm = libkavit::ConstraintTerm<V, double, double>;
  using List = libkavit::ConstraintList<V, C>;
  using TwinList = libkavit::ConstraintList<V, Other>;
  using RealList = libkavit::ConstraintList<V, double>;
  using Poly = libkavit::Poly<V, C>;
  // The number type of multipliers and of eq: float or int.
  using Number = std::conditional_t<kInteger, Int32, Real>;
};

inline constexpr const char* kTermGone = "the constraint term no longer exists";

// A term stored inside another Python object's value (a list, a model). The
// owner is kept alive; the finder says where the term is now, or that it is
// gone (nullptr), so that a handle never reaches storage that moved or was
// released.
template <class Term>
class StoredTerm {
 public:
  using Finder = std::function<Term*()>;
  StoredTerm(py::object owner, Finder find) : owner_(std::move(owner)), find_(std::move(find)) {}

  Term& get() const {
    Term* t = find_();
    if (!t) throw std::out_of_range(kTermGone);
    return *t;
  }

 private:
  py::object owner_;
  Finder find_;
};

// The value of a term object: its own term, or a view of a list element
// (indexing and iterating a list give views, so that changing the element's
// multiplier changes the list).
template <class V, class C>
class TermHandle {
 public:
  using Term = libkavit::ConstraintTerm<V, C, C>;
  using List = libkavit::ConstraintList<V, C>;

  TermHandle() = default;
  explicit TermHandle(Term t) : value_(std::move(t)) {}

  // Element i of the list held by list_object; it follows the position, and
  // reading it after the list shrank below i raises IndexError.
  static TermHandle Element(py::object list_object, List& list, std::size_t i) {
    TermHandle h;
    h.value_ = StoredTerm<Term>(std::move(list_object), [l = &list, i]() -> Term* {
      return i < l->size() ? &(*l)[i] : nullptr;
    });
    return h;
  }

  Term& get() {
    if (auto* own = std::get_if<Term>(&value_)) return *own;
    return std::get<StoredTerm<Term>>(value_).get();
  }
  const Term& get() const { return const_cast<TermHandle*>(this)->get(); }

 private:
  std::variant<Term, StoredTerm<Term>> value_;
};

// The value of a term-reference object: the owner kept alive, and a finder
// that gives the reference to the term as it is now stored (with what the
// model built for it), or nothing once the term is gone.
template <class V, class C>
struct TermRefHandle {
  using Ref = libkavit::ConstraintTermRef<V, C, C>;
  using Finder = std::function<std::optional<Ref>()>;

  TermRefHandle(py::object owner, Finder find) : owner_(std::move(owner)), find_(std::move(find)) {}
  Ref ref() const {
    std::optional<Ref> r = find_();
    if (!r) throw std::out_of_range(kTermGone);
    return *r;
  }

 private:
  py::object owner_;
  Finder find_;
};

// The docstring tables of one family, built anew for each family's
// registration. Every text is "no docstring".
struct ConstraintDocTables {
  libkavit::client::DocstringTable constraint;
  libkavit::client::DocstringTable term;
  libkavit::client::DocstringTable term_ref;
  libkavit::client::DocstringTable list;
};

inline ConstraintDocTables MakeConstraintDocTable() {
  constexpr const char* kText = libkavit::client::kNoDocstring;
  auto fill = [&](libkavit::client::DocstringTable& table, std::initializer_list<const char*> keys) {
    table.AddClass("__class__", kText);
    for (const char* key : keys) table.AddMember(key, "", kText);
  };
  ConstraintDocTables d;
  fill(d.constraint, {"__init__", "penalty", "label", "is_satisfied", "__add__", "__mul__", "__rmul__", "__truediv__",
                      "__floordiv__", "__repr__", "__str__"});
  fill(d.term, {"__init__", "__add__", "__mul__", "__rmul__", "__imul__", "__truediv__", "__itruediv__",
                "__floordiv__", "__ifloordiv__", "__getitem__", "__setitem__", "__repr__", "__str__"});
  fill(d.term_ref, {"__imul__", "__itruediv__", "__ifloordiv__", "__getitem__", "__setitem__", "__repr__", "__str__"});
  fill(d.list, {"__init__", "__add__", "__iadd__", "__mul__", "__rmul__", "__imul__", "__truediv__", "__itruediv__",
                "__floordiv__", "__ifloordiv__", "__repr__", "__str__"});
  return d;
}

// A term, or what a term handle refers to; anything else as it is.
template <class V, class C>
const libkavit::ConstraintTerm<V, C, C>& Unwrap(const TermHandle<V, C>& h) {
  return h.get();
}
template <class X>
const X& Unwrap(const X& x) {
  return x;
}

}  // namespace cons
}  // namespace corvane::bind

// Constraint lists are Python classes of their own, never converted to and
// from Python lists; every file that passes them to Python must see this.
PYBIND11_MAKE_OPAQUE(libkavit::ConstraintList<libkavit::Binary, double>)
PYBIND11_MAKE_OPAQUE(libkavit::ConstraintList<libkavit::Binary, int>)
PYBIND11_MAKE_OPAQUE(libkavit::ConstraintList<libkavit::Ising, double>)
PYBIND11_MAKE_OPAQUE(libkavit::ConstraintList<libkavit::Ising, int>)

namespace pybind11::detail {

template <>
struct type_caster<corvane::bind::ListPosition> {
  PYBIND11_TYPE_CASTER(corvane::bind::ListPosition, const_name("int"));
  bool load(handle src, bool) {
    using corvane::bind::IntegerRead;
    if (!src || corvane::bind::is_poly(src)) return false;
    IntegerRead r = corvane::bind::read_integer(src, false);
    if (r.kind != IntegerRead::kInteger) return false;
    value.value = r.value;
    return true;
  }
  static handle cast(corvane::bind::ListPosition v, return_value_policy, handle) {
    return PyLong_FromLongLong(v.value);
  }
};

template <class T>
struct type_caster<corvane::bind::Operand<T>> {
  PYBIND11_TYPE_CASTER(corvane::bind::Operand<T>, make_caster<T>::name);
  bool load(handle src, bool convert) {
    if (!src || src.is_none()) return false;
    make_caster<T> inner;
    if (!inner.load(src, convert)) return false;
    value.ptr = &cast_op<T&>(inner);
    return true;
  }
  static handle cast(const corvane::bind::Operand<T>& v, return_value_policy, handle parent) {
    return make_caster<T>::cast(*v.ptr, return_value_policy::reference, parent);
  }
};

}  // namespace pybind11::detail
