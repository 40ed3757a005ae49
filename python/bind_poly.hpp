// The Python classes BinaryPoly, BinaryIntPoly, IsingPoly and IsingIntPoly:
// one registration template, bind_poly_methods<V, C>, whose differences
// between the four classes are the table PolyFlavour. Each class is
// registered from its own translation unit (bind_poly_<flavour>.cpp).
//
// Overloads are tried in registration order, first all without implicit
// conversion and then all with it, so the order of each overload list below
// is part of the classes' behaviour. Notation: S the class, T its twin with
// the other coefficient type, R the real class of the same variable kind.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "client/docstring.hpp"
#include "core/poly_python_support.hpp"
#include "core/polynomial.hpp"
#include "python/bind_model_operands.hpp"
#include "python/convert.hpp"
#include "python/fast_calls.hpp"

namespace corvane::bind {

void register_binary_poly(py::module_& m, const std::string& name);
void register_binary_int_poly(py::module_& m, const std::string& name);
void register_ising_poly(py::module_& m, const std::string& name);
void register_ising_int_poly(py::module_& m, const std::string& name);

namespace poly {

// What differs between the four classes.
template <class V, class C>
struct PolyFlavour {
  using Self = libkavit::Poly<V, C>;
  using Twin = libkavit::Poly<V, std::conditional_t<std::is_same_v<C, int>, double, int>>;
  using RealPoly = libkavit::Poly<V, double>;
  static constexpr bool kInteger = std::is_same_v<C, int>;
  // &, |, ^ and ~ read a binary polynomial as a Boolean function; spin
  // polynomials have none of them.
  static constexpr bool kLogical = libkavit::kIsBinary<V>;
  // The class's own number type, whose in-place arithmetic keeps the class,
  // and the other one, which turns an integer class into its real twin.
  using OwnScalar = std::conditional_t<kInteger, Int32, Real>;
  using OtherScalar = std::conditional_t<kInteger, Real, Int32>;
};

inline double number(Real x) noexcept { return x.value; }
inline int number(Int32 x) noexcept { return x.value; }

// ---- docstrings -------------------------------------------------------------------

struct PolyDocstrings {
  libkavit::client::DocstringTable members;
  libkavit::client::DocstringTable functions;
};

// Every text is "no docstring"; each class builds its own tables, so every
// member name of every class documents its first overload.
inline PolyDocstrings build_poly_docstrings() {
  constexpr const char* kText = libkavit::client::kNoDocstring;
  PolyDocstrings d;
  d.members.AddClass("__class__", kText);
  for (const char* name :
       {"__init__", "symbol", "__eq__", "__ne__", "__add__", "__radd__", "__sub__", "__rsub__", "__pos__", "__neg__",
        "__mul__", "__rmul__", "__truediv__", "__floordiv__", "__pow__", "__iadd__", "__isub__", "__imul__",
        "__itruediv__", "__ifloordiv__", "__ipow__", "change_variables", "count", "is_number", "is_linear",
        "is_quadratic", "degree", "to_Ising", "to_Binary", "replace_all", "replace", "__repr__", "__str__", "__int__",
        "__index__", "__float__"})
    d.members.AddMember(name, "", kText);
  d.functions.AddClass("replace_all", kText);
  for (const char* name : {"gen_symbols", "decode_solution", "sum_poly", "pair_sum", "product"})
    d.functions.AddMember(name, "", kText);
  return d;
}

// ---- overload tables ------------------------------------------------------------

// A function with extra registration arguments (argument names, defaults).
template <class F, class... Extra>
struct Overload {
  F f;
  std::tuple<Extra...> extra;
};
template <class F, class... Extra>
Overload<F, Extra...> with_args(F f, Extra... extra) {
  return {std::move(f), std::tuple<Extra...>(std::move(extra)...)};
}

// Registers the overloads of one name, in the order given; only the first
// carries the name's docstring.
template <class Target>
class OverloadTable {
 public:
  OverloadTable(Target& target, libkavit::client::DocstringTable& docs) : target_(target), docs_(docs) {}

  template <class... Fs>
  void operators(const char* name, Fs... fs) {
    define<true>(name, std::move(fs)...);
  }
  template <class... Fs>
  void methods(const char* name, Fs... fs) {
    define<false>(name, std::move(fs)...);
  }

 private:
  template <bool Operator, class... Fs>
  void define(const char* name, Fs... fs) {
    const std::string doc = docs_.Lookup(name);
    const char* text = doc.c_str();
    (one<Operator>(name, std::exchange(text, nullptr), std::move(fs)), ...);
  }
  template <bool Operator, class F>
  void one(const char* name, const char* doc, F f) {
    one<Operator>(name, doc, with_args(std::move(f)));
  }
  template <bool Operator, class F, class... Extra>
  void one(const char* name, const char* doc, Overload<F, Extra...> o) {
    std::apply(
        [&](auto&... extra) {
          if constexpr (Operator) target_.def(name, std::move(o.f), doc, py::is_operator(), extra...);
          else target_.def(name, std::move(o.f), doc, extra...);
        },
        o.extra);
  }

  Target& target_;
  libkavit::client::DocstringTable& docs_;
};

// ---- operands read from dicts and terms ---------------------------------------

struct Plus {
  template <class A, class B>
  auto operator()(const A& a, const B& b) const { return libkavit::PolySum(a, b); }
};
struct Minus {
  template <class A, class B>
  auto operator()(const A& a, const B& b) const { return libkavit::PolyDifference(a, b); }
};
struct Times {
  template <class A, class B>
  auto operator()(const A& a, const B& b) const { return libkavit::PolyProduct(a, b); }
};
// The operation with its operands swapped, for the reflected operators.
template <class Op>
struct Reflected {
  template <class A, class B>
  auto operator()(const A& a, const B& b) const { return Op{}(b, a); }
};

// p op (the dict read as a polynomial): an integer result only when both are.
template <class Op, class V, class C>
py::object with_dict(const libkavit::Poly<V, C>& p, const py::dict& d) {
  return std::visit([&](const auto& q) { return py::cast(Op{}(p, q)); }, poly_from_dict<V>(d, kPolyKind<V, C>));
}

// p op (the object read as one term). Arrays (numpy's or ours) and the
// module's other classes are declined: an array's reflected operator applies
// element by element, and a constraint or matrix is never a term, so Python
// tries its reflected operator or reports the unsupported operand.
template <class Op, class V, class C>
py::object with_term(const libkavit::Poly<V, C>& p, py::handle h) {
  if (is_numpy_array(h) || is_other_module_object(h)) return not_implemented();
  return std::visit([&](const auto& q) { return py::cast(Op{}(p, q)); }, term_poly_from_python<V>(h, kPolyKind<V, C>));
}

// ---- numbers -------------------------------------------------------------------

// p + x: p's copy (keeping its symbol) when the result keeps p's type, else
// p's real conversion.
template <class V, class C, class N>
auto plus_number(const libkavit::Poly<V, C>& p, N x) {
  using R = libkavit::CommonCoefficient<C, N>;
  return libkavit::PlusConstant<R>(p, static_cast<R>(x));
}
template <class V, class C, class N>
auto minus_number(const libkavit::Poly<V, C>& p, N x) {
  using R = libkavit::CommonCoefficient<C, N>;
  return libkavit::PlusConstant<R>(p, libkavit::NegCoef(static_cast<R>(x)));
}
template <class V, class C, class N>
auto number_minus(N x, const libkavit::Poly<V, C>& p) {
  return libkavit::PolyDifference(libkavit::Poly<V, N>(x), p);
}

// ---- comparison -------------------------------------------------------------------

// p == object: the object read as one term of the class's coefficient type;
// std::nullopt declines a numpy array. None is unequal to every polynomial.
template <class V, class C>
std::optional<bool> equals_object(const libkavit::Poly<V, C>& p, py::handle h) {
  if (h.is_none()) return false;
  if (is_numpy_array(h) || is_other_module_object(h)) return std::nullopt;
  return libkavit::EqualsTerm(p, real_term_from_python<V, C>(h));
}
inline py::object answer(std::optional<bool> equal, bool negate) {
  if (!equal) return not_implemented();
  return py::bool_(*equal != negate);
}

// The negation of a comparison, with the same parameter types.
template <auto F>
struct Negation;
template <class... A, bool (*F)(A...)>
struct Negation<F> {
  static bool call(A... a) { return !F(std::forward<A>(a)...); }
};

template <class V, class C>
struct Comparisons {
  using F = PolyFlavour<V, C>;
  using S = typename F::Self;
  using T = typename F::Twin;
  static bool same(const S& a, const S& b) { return libkavit::PolyEqual(a, b); }
  static bool real(const S& a, Real x) { return libkavit::EqualsNumber(a, x.value); }
  static bool integer(const S& a, Int32 n) { return libkavit::EqualsNumber(a, n.value); }
  static bool twin(const S& a, const T& b) { return libkavit::PolyEqual(a, b); }
  static bool dict(const S& a, const py::dict& d) { return libkavit::PolyEqual(a, typed_poly_from_dict<V, C>(d)); }
  static py::object object_eq(const S& a, py::handle h) { return answer(equals_object(a, h), false); }
  static py::object object_ne(const S& a, py::handle h) { return answer(equals_object(a, h), true); }
};

// ---- conversions ------------------------------------------------------------------

inline int to_int(int c) { return c; }
inline int to_int(double c) { return libkavit::RealToInt(c); }

// Making the items allocates Python objects, which may run the garbage
// collector and with it finalizers that change p: the terms are read from a
// copy that shares the table.
template <class V, class C>
py::dict as_dict(libkavit::Poly<V, C>& p) {
  const auto terms = p.terms.ShareForReading();
  py::dict d;
  for (const auto& [t, c] : terms) {
    py::tuple key(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
      PyObject* index = PyLong_FromUnsignedLong(t.indices[i]);
      if (index == nullptr) throw py::error_already_set();
      PyTuple_SET_ITEM(key.ptr(), i, index);
    }
    d[key] = py::cast(c);
  }
  return d;
}

// decode(dict, None): the substitution as a number when no variable is left;
// an integer number is the exact value, not the substitution's 32-bit sum,
// whether every term was assigned or the terms left cancel.
template <class V, class C>
py::object decode_partial(const libkavit::Poly<V, C>& p, const libkavit::Assignment& values) {
  if constexpr (std::is_same_v<C, int>) {
    if (auto v = libkavit::ExactValueIfAssigned(p, values)) return py::cast(*v);
  }
  libkavit::Poly<V, C> r = libkavit::Replace(p, values);
  if (libkavit::IsNumber(r)) {
    if constexpr (!std::is_same_v<C, int>) return py::cast(libkavit::ConstantValue(r));
    else if (auto v = libkavit::ExactValueIfRestCancels(p, values)) return py::cast(*v);
  }
  return py::cast(std::move(r));
}

template <class V, class C>
auto to_ising(const libkavit::Poly<V, C>& p, bool ascending) {
  if constexpr (libkavit::kIsBinary<V>) return libkavit::ToIsing(p, ascending);
  else if constexpr (std::is_same_v<C, double>) return libkavit::Poly<V, C>(p);
  else return libkavit::ToReal(p);
}
template <class V, class C>
auto to_binary(const libkavit::Poly<V, C>& p, bool ascending) {
  if constexpr (libkavit::kIsBinary<V>) return libkavit::Poly<V, C>(p);
  else return libkavit::ToBinary(p, ascending);
}

// ---- the bodies of the commonest overloads --------------------------------------

// Named so that the fast paths below call exactly what the overloads call.
template <class V, class C>
struct Arithmetic {
  using F = PolyFlavour<V, C>;
  using S = typename F::Self;
  using Own = typename F::OwnScalar;
  using Other = typename F::OtherScalar;

  static S add(const S& a, const S& b) { return a + b; }
  static auto add_real(const S& a, Real x) { return plus_number(a, x.value); }
  static auto add_int(const S& a, Int32 n) { return plus_number(a, n.value); }
  static S sub(const S& a, const S& b) { return a - b; }
  static auto sub_real(const S& a, Real x) { return minus_number(a, x.value); }
  static auto sub_int(const S& a, Int32 n) { return minus_number(a, n.value); }
  static auto real_sub(const S& a, Real x) { return number_minus(x.value, a); }
  static auto int_sub(const S& a, Int32 n) { return number_minus(n.value, a); }
  static S mul(const S& a, const S& b) { return a * b; }
  static auto mul_real(const S& a, Real x) { return a * x.value; }
  static auto mul_int(const S& a, Int32 n) { return a * n.value; }

  // The products above written into a fresh (or emptied) result instead.
  static void mul_into(S& r, const S& a, const S& b) { libkavit::MultiplyInto(r, a, b); }
  template <class R>
  static void mul_real_into(R& r, const S& a, Real x) { libkavit::MultiplyInto(r, a, x.value); }
  static void mul_int_into(S& r, const S& a, Int32 n) { libkavit::MultiplyInto(r, a, n.value); }

  static S& iadd(S& a, const S& b) { return a += b; }
  static S& iadd_own(S& a, Own x) { return libkavit::AddConstant(a, static_cast<C>(number(x))); }
  static auto iadd_other(const S& a, Other x) { return plus_number(a, number(x)); }
  static S& isub(S& a, const S& b) { return a -= b; }
  static S& isub_own(S& a, Own x) { return libkavit::AddConstant(a, libkavit::NegCoef(static_cast<C>(number(x)))); }
  static auto isub_other(const S& a, Other x) { return minus_number(a, number(x)); }
  static S& imul(S& a, const S& b) { return a *= b; }
  static S& imul_own(S& a, Own x) { return a *= number(x); }
  static auto imul_other(const S& a, Other x) { return a * number(x); }

  static libkavit::EvalValue<C> decode_dict(const S& p, const ValueMap& values, Int32 fallback) {
    return libkavit::Decode(p, values.items, fallback.value);
  }
};

// The fast paths of the class (see fast_calls.hpp): an exact instance of the
// class on the left, and on the right an exact instance, an exact float or an
// exact 32-bit int; `decode` with one dict of exact ints.
template <class V, class C>
struct FastPoly {
  using A = Arithmetic<V, C>;
  using S = typename A::S;

  // self op other, with Same for an instance of the class (nullptr: none),
  // WithReal for a float and WithInt for an int.
  template <auto Same, auto WithReal, auto WithInt>
  static PyObject* binary(PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2) return fast::declined();
    S* a = fast::exact_value<S>(args[0]);
    if (a == nullptr) return fast::declined();
    PyObject* other = args[1];
    if constexpr (!std::is_null_pointer_v<decltype(Same)>) {
      if (S* b = fast::exact_value<S>(other))
        return fast::guarded([&] { return fast::to_python(Same(*a, *b), args[0]); });
    }
    double x = 0.0;
    if (fast::exact_float(other, x))
      return fast::guarded([&] { return fast::to_python(WithReal(*a, Real(x)), args[0]); });
    std::int32_t n = 0;
    if (fast::exact_int32(other, n))
      return fast::guarded([&] { return fast::to_python(WithInt(*a, Int32(n)), args[0]); });
    return fast::declined();
  }

  // A new object of class R whose value `fill` writes into a fresh value of
  // R's default symbol, as the product operators build theirs.
  template <class R, class Fill>
  static PyObject* filled(Fill&& fill) {
    auto fresh = [&](R& r) {
      r.symbol = libkavit::DefaultSymbol<typename R::Variable>();
      fill(r);
    };
    if (fast::bound_info<R> != nullptr) return fast::new_filled<R>(fresh);
    R r;
    fresh(r);
    return fast::to_python(std::move(r), nullptr);
  }

  // self * other (and other * self, the reflected form, without a polynomial
  // on the right), the product built straight into the new object's value.
  template <bool kWithSame>
  static PyObject* product(PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2) return fast::declined();
    S* a = fast::exact_value<S>(args[0]);
    if (a == nullptr) return fast::declined();
    PyObject* other = args[1];
    if constexpr (kWithSame) {
      if (S* b = fast::exact_value<S>(other))
        return fast::guarded([&] { return filled<S>([&](S& r) { A::mul_into(r, *a, *b); }); });
    }
    double x = 0.0;
    if (fast::exact_float(other, x)) {
      using R = decltype(A::mul_real(*a, Real(x)));
      return fast::guarded([&] { return filled<R>([&](R& r) { A::mul_real_into(r, *a, Real(x)); }); });
    }
    std::int32_t n = 0;
    if (fast::exact_int32(other, n))
      return fast::guarded([&] { return filled<S>([&](S& r) { A::mul_int_into(r, *a, Int32(n)); }); });
    return fast::declined();
  }

  // The in-place forms: the class's own number type changes self, the other
  // one gives a new object.
  template <auto Same, auto WithOwn, auto WithOther>
  static PyObject* in_place(PyObject* const* args, Py_ssize_t nargs) {
    if constexpr (PolyFlavour<V, C>::kInteger) return binary<Same, WithOther, WithOwn>(args, nargs);
    else return binary<Same, WithOwn, WithOther>(args, nargs);
  }

  static PyObject* decode(PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2 || !PyDict_CheckExact(args[1])) return fast::declined();
    const S* p = fast::exact_value<S>(args[0]);
    if (p == nullptr) return fast::declined();
    ValueMap values;
    values.items.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(args[1])));
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(args[1], &pos, &key, &value)) {
      std::uint32_t k = 0;
      std::int32_t v = 0;
      if (!fast::exact_uint32(key, k) || !fast::exact_int32(value, v)) return fast::declined();
      values.items.insert_or_assign(k, v);
    }
    return fast::guarded([&] { return fast::to_python(A::decode_dict(*p, values, Int32(1)), args[0]); });
  }

  template <fast::Body B>
  static void looked_up(py::handle cls, const char* name) {
    fast::install<B>(cls, name);
    fast::install_descriptor<B>(cls, name);
  }

  static void install(py::handle cls) {
    fast::remember_type<S>(cls);
    fast::recycle<S> = fast::bound_info<S> != nullptr;
    fast::empty_kept<S> = [](S& p) noexcept { p.terms.EmptyForReuse(); };
    constexpr fast::Body add = &binary<&A::add, &A::add_real, &A::add_int>;
    constexpr fast::Body radd = &binary<nullptr, &A::add_real, &A::add_int>;
    constexpr fast::Body sub = &binary<&A::sub, &A::sub_real, &A::sub_int>;
    constexpr fast::Body rsub = &binary<nullptr, &A::real_sub, &A::int_sub>;
    constexpr fast::Body mul = &product<true>;
    constexpr fast::Body rmul = &product<false>;
    constexpr fast::Body iadd = &in_place<&A::iadd, &A::iadd_own, &A::iadd_other>;
    constexpr fast::Body isub = &in_place<&A::isub, &A::isub_own, &A::isub_other>;
    constexpr fast::Body imul = &in_place<&A::imul, &A::imul_own, &A::imul_other>;
    fast::install<iadd>(cls, "__iadd__");
    fast::install<isub>(cls, "__isub__");
    fast::install<imul>(cls, "__imul__");
    // The binary operators and decode are reached by lookup on the class:
    // a descriptor there as well as the fast entry of the function.
    looked_up<add>(cls, "__add__");
    looked_up<radd>(cls, "__radd__");
    looked_up<sub>(cls, "__sub__");
    looked_up<rsub>(cls, "__rsub__");
    looked_up<mul>(cls, "__mul__");
    looked_up<rmul>(cls, "__rmul__");
    looked_up<&decode>(cls, "decode");
    // Last: setting a class attribute recomputes the slots of its name.
    fast::install_number_slot<iadd>(cls, &PyNumberMethods::nb_inplace_add);
    fast::install_number_slot<isub>(cls, &PyNumberMethods::nb_inplace_subtract);
    fast::install_number_slot<imul>(cls, &PyNumberMethods::nb_inplace_multiply);
  }
};

// ---- the registration ---------------------------------------------------------------

template <class V, class C>
void bind_poly_methods(py::module_& m, const std::string& name) {
  using F = PolyFlavour<V, C>;
  using S = typename F::Self;
  using T = typename F::Twin;
  using OtherC = typename T::Coefficient;
  using Cmp = Comparisons<V, C>;
  using A = Arithmetic<V, C>;

  PolyDocstrings docs = build_poly_docstrings();
  py::class_<S> cls(m, name.c_str());
  remember_poly_class(cls);
  OverloadTable<py::class_<S>> members(cls, docs.members);

  // -- construction and symbol
  {
    const std::string doc = docs.members.Lookup("__init__");
    cls.def(py::init<>(), doc.c_str());
    cls.def(py::init<const S&>());
    cls.def(py::init([](const py::args& args) { return poly_from_args<V, C>(args); }));
  }
  {
    const std::string doc = docs.members.Lookup("symbol");
    cls.def_property(
        "symbol", [](const S& p) { return p.symbol; }, [](S& p, char c) { p.symbol = c; }, doc.c_str());
  }

  // -- comparison
  members.operators("__eq__", &Cmp::same, &Cmp::real, &Cmp::integer, &Cmp::twin, &Cmp::dict, &Cmp::object_eq);
  members.operators("__ne__", &Negation<&Cmp::same>::call, &Negation<&Cmp::real>::call,
                    &Negation<&Cmp::integer>::call, &Negation<&Cmp::twin>::call, &Negation<&Cmp::dict>::call,
                    &Cmp::object_ne);

  // -- addition and subtraction
  members.operators(
      "__add__",
      &A::add,
      &A::add_real,
      &A::add_int,
      [](const S& a, const T& b) { return libkavit::PolySum(a, b); },
      // Quadratic models: own constraint, other constraint, own constraint
      // term, other constraint term, own constraint list, other constraint
      // list (own kinds first for every class).
      model::JoinedWith<S, libkavit::Constraint<V, C>>(),
      model::JoinedWith<S, libkavit::Constraint<V, OtherC>>(),
      model::JoinedWith<S, cons::TermHandle<V, C>>(),
      model::JoinedWith<S, cons::TermHandle<V, OtherC>>(),
      model::JoinedWith<S, libkavit::ConstraintList<V, C>>(),
      model::JoinedWith<S, libkavit::ConstraintList<V, OtherC>>(),
      [](const S& a, const py::dict& d) { return with_dict<Plus>(a, d); },
      [](const S& a, py::handle h) { return with_term<Plus>(a, h); });
  members.operators(
      "__radd__",
      &A::add_real,
      &A::add_int,
      // Quadratic models: a list on the left (its own + takes no
      // polynomial); the class's own list first.
      model::JoinedWith<S, libkavit::ConstraintList<V, C>>(),
      model::JoinedWith<S, libkavit::ConstraintList<V, OtherC>>(),
      [](const S& a, const py::dict& d) { return with_dict<Reflected<Plus>>(a, d); },
      [](const S& a, py::handle h) { return with_term<Reflected<Plus>>(a, h); });
  members.operators(
      "__sub__",
      &A::sub,
      &A::sub_real,
      &A::sub_int,
      [](const S& a, const T& b) { return libkavit::PolyDifference(a, b); },
      [](const S& a, const py::dict& d) { return with_dict<Minus>(a, d); },
      [](const S& a, py::handle h) { return with_term<Minus>(a, h); });
  members.operators(
      "__rsub__",
      &A::real_sub,
      &A::int_sub,
      [](const S& a, const py::dict& d) { return with_dict<Reflected<Minus>>(a, d); },
      [](const S& a, py::handle h) { return with_term<Reflected<Minus>>(a, h); });

  // -- sign, multiplication, division, powers
  members.operators("__pos__", [](const S& a) -> const S& { return a; });
  members.operators("__neg__", [](const S& a) { return -a; });
  members.operators(
      "__mul__",
      &A::mul,
      &A::mul_real,
      &A::mul_int,
      [](const S& a, const T& b) { return libkavit::PolyProduct(a, b); },
      [](const S& a, const py::dict& d) { return with_dict<Times>(a, d); },
      [](const S& a, py::handle h) { return with_term<Times>(a, h); });
  members.operators(
      "__rmul__",
      &A::mul_real,
      &A::mul_int,
      [](const S& a, const py::dict& d) { return with_dict<Reflected<Times>>(a, d); },
      [](const S& a, py::handle h) { return with_term<Reflected<Times>>(a, h); });
  members.operators("__truediv__", [](const S& a, Real x) { return libkavit::Quotient(a, x.value); });
  if constexpr (F::kInteger) {
    // Division truncating toward zero; zero quotients are dropped.
    members.operators("__floordiv__", [](const S& a, Int32 n) { return a / n.value; });
  } else {
    members.operators("__floordiv__", [](const S&, Int32) { throw std::runtime_error("not implemented"); });
  }
  members.operators("__pow__", [](const S& a, Int32 n) { return libkavit::NonNegativePow(a, n.value); });

  // -- in-place forms: only the class itself and its own number type change
  // self and return it; other operands give the value of the plain operator
  // as a new object (possibly of the real twin) and leave self as it was.
  members.operators(
      "__iadd__",
      &A::iadd,
      &A::iadd_own,
      &A::iadd_other,
      [](const S& a, const T& b) { return libkavit::PolySum(a, b); },
      // Quadratic models: own constraint, then own constraint list; the new
      // model is bound to the name, the polynomial stays as it was.
      model::JoinedWith<S, libkavit::Constraint<V, C>>(),
      model::JoinedWith<S, libkavit::ConstraintList<V, C>>(),
      [](const S& a, const py::dict& d) { return with_dict<Plus>(a, d); },
      [](const S& a, py::handle h) { return with_term<Plus>(a, h); });
  members.operators(
      "__isub__",
      &A::isub,
      &A::isub_own,
      &A::isub_other,
      [](const S& a, const T& b) { return libkavit::PolyDifference(a, b); },
      [](const S& a, const py::dict& d) { return with_dict<Minus>(a, d); },
      [](const S& a, py::handle h) { return with_term<Minus>(a, h); });
  members.operators(
      "__imul__",
      &A::imul,
      &A::imul_own,
      &A::imul_other,
      [](const S& a, const T& b) { return libkavit::PolyProduct(a, b); },
      [](const S& a, const py::dict& d) { return with_dict<Times>(a, d); },
      [](const S& a, py::handle h) { return with_term<Times>(a, h); });
  // The update-and-copy forms change self and return a new object equal to it.
  if constexpr (F::kInteger) {
    members.operators("__itruediv__", [](const S& a, Real x) { return libkavit::Quotient(a, x.value); });
    members.operators("__ifloordiv__", [](S& a, Int32 n) -> S {
      a /= n.value;
      return a;
    });
  } else {
    members.operators("__itruediv__", [](S& a, Real x) -> S {
      a /= x.value;
      return a;
    });
    members.operators("__ifloordiv__", [](const S&, Int32) { throw std::runtime_error("not implemented"); });
  }
  members.operators("__ipow__", [](S& a, Int32 n) -> S {
    a = libkavit::NonNegativePow(a, n.value);
    return a;
  });

  // -- logical operators
  if constexpr (F::kLogical) {
    members.operators(
        "__and__", [](const S& a, const S& b) { return a * b; },
        [](const S& a, bool b) { return libkavit::AndBool(a, b); });
    members.operators("__rand__", [](const S& a, bool b) { return libkavit::AndBool(a, b); });
    members.operators(
        "__or__", [](const S& a, const S& b) { return a | b; },
        [](const S& a, bool b) { return libkavit::OrBool(a, b); });
    members.operators("__ror__", [](const S& a, bool b) { return libkavit::OrBool(a, b); });
    members.operators(
        "__xor__", [](const S& a, const S& b) { return a ^ b; },
        [](const S& a, bool b) { return libkavit::XorBool(a, b); });
    members.operators("__rxor__", [](const S& a, bool b) { return libkavit::XorBool(a, b); });
    members.operators(
        "__iand__", [](S& a, const S& b) -> S& { return a *= b; },
        [](S& a, bool b) -> S& { return libkavit::AndAssignBool(a, b); });
    members.operators(
        "__ior__", [](S& a, const S& b) -> S& { return a |= b; },
        [](S& a, bool b) -> S& { return libkavit::OrAssignBool(a, b); });
    members.operators(
        "__ixor__", [](S& a, const S& b) -> S& { return a ^= b; },
        [](S& a, bool b) -> S& { return libkavit::XorAssignBool(a, b); });
    members.operators("__invert__", [](const S& a) { return ~a; });
  }

  // -- renumbering and queries
  members.methods(
      "change_variables",
      [](const S& p, const IndexMap& map) {
        return libkavit::ChangeVariables(p, [&](std::uint32_t i) {
          auto it = map.items.find(i);
          return it == map.items.end() ? i : it->second;
        });
      },
      [](const S& p, const IndexVector& list) {
        return libkavit::ChangeVariables(p, [&](std::uint32_t i) {
          if (i >= list.items.size()) libkavit::ThrowListTooSmall(p.MaxIndex(), list.items.size());
          return list.items[i];
        });
      },
      // The callable may change p: the core reads p as it was.
      [](S& p, const py::function& f) {
        return libkavit::ChangeVariablesByCallback(p, [&](std::uint32_t i) { return index_from_python(f(i)); });
      });
  members.methods("count", [](const S& p) { return p.size(); });
  members.methods("is_number", [](const S& p) { return libkavit::IsNumber(p); });
  members.methods("is_linear", [](const S& p) { return libkavit::DegreeAtMost(p, 1); });
  members.methods("is_quadratic", [](const S& p) { return libkavit::DegreeAtMost(p, 2); });
  members.methods("degree", [](const S& p) { return p.Degree(); });
  members.methods("constant", [](const S& p) { return p.Constant(); });
  members.methods("max_index", [](const S& p) { return p.MaxIndex(); });
  // to_Matrix joins here from the matrix registration.
  members.methods("to_Ising", with_args([](const S& p, bool ascending) { return to_ising(p, ascending); },
                                        py::arg("ascending") = true));
  members.methods("to_Binary", with_args([](const S& p, bool ascending) { return to_binary(p, ascending); },
                                         py::arg("ascending") = true));

  // -- evaluation and substitution
  auto decode_list = [](const S& p, const ValueList& values, Int32 fallback) {
    return libkavit::DecodeList(p, values.items, fallback.value);
  };
  auto decode_dict = &A::decode_dict;
  auto decode_function = [](S& p, const py::function& f) {
    return libkavit::DecodeByCallback(p, [&](std::uint32_t i) { return int32_from_python(f(i)); });
  };
  members.methods("decode", with_args(decode_list, py::arg("list"), py::arg("default") = 1),
                  with_args(decode_dict, py::arg("dict"), py::arg("default") = 1), decode_function,
                  with_args([](const S& p, const ValueMap& values,
                               const py::none&) { return decode_partial(p, values.items); },
                            py::arg("dict"), py::arg("default")));
  members.methods("replace_all", with_args(decode_list, py::arg("list"), py::arg("default") = 1),
                  with_args(decode_dict, py::arg("dict"), py::arg("default") = 1), decode_function);
  members.methods("replace", with_args([](const S& p, const ValueMap& values) { return libkavit::Replace(p, values.items); },
                                       py::arg("dict")));

  // -- text, numbers, dict
  members.methods("__repr__", [](const S& p) { return libkavit::ToString(p); });
  members.methods("__str__", [](const S& p) { return libkavit::ToString(p); });
  members.methods("__int__", [](const S& p) { return to_int(libkavit::ConstantValue(p)); });
  members.methods("__index__", [](const S& p) { return to_int(libkavit::ConstantValue(p)); });
  members.methods("__float__", [](const S& p) { return static_cast<double>(libkavit::ConstantValue(p)); });
  members.methods("asdict", [](S& p) { return as_dict(p); });

  cls.attr("__doc__") = docs.members.Lookup("__class__");
  cls.attr("__array_priority__") = 10;

  // -- module-level strict evaluation: every variable must have a value.
  OverloadTable<py::module_> functions(m, docs.functions);
  functions.methods(
      "replace_all",
      [](const S& p, const ValueList& values) { return libkavit::EvaluateStrict(p, values.items); },
      [](const S& p, const ValueMap& values) { return libkavit::EvaluateStrict(p, values.items); },
      decode_function);

  FastPoly<V, C>::install(cls);
}

}  // namespace poly
}  // namespace corvane::bind
