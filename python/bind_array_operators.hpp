// Element-wise operators of the polynomial array classes: +, -, *, /, //, &,
// |, ^, ~ and **, in their plain, reflected and in-place forms, bound by
// BindArrayOperators on the array class and on each view class.
//
// Each operator name is an ordered list of overloads, one per kind of right
// operand; the binding library tries them in that order, first without and
// then with implicit conversions, and an operator answers NotImplemented when
// no overload takes the operand (** is a plain method and raises instead).
// The operator families differ only in their element operations and operand
// kinds (the family tables below), the flavours only in what OperatorFlavour
// lists.
//
// Plain and reflected forms return a new array. In-place forms change the
// receiver: the array may take the broadcast shape and returns a new array
// equal to it, to which Python rebinds the name; a view writes through into
// the elements it views and returns a new view of them that keeps the
// receiver alive.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <xtensor/xarray.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/poly_array.hpp"
#include "core/poly_array_ops.hpp"
#include "core/poly_python_support.hpp"
#include "core/poly_text.hpp"
#include "python/array_convert.hpp"
#include "python/bind_array_args.hpp"
#include "python/convert.hpp"

namespace corvane::bind {

// A result object that signatures show as the class of R.
template <class R>
struct Typed {
  py::object object;
};

}  // namespace corvane::bind

namespace pybind11::detail {

template <class R>
struct type_caster<corvane::bind::Typed<R>> {
  PYBIND11_TYPE_CASTER(corvane::bind::Typed<R>, make_caster<R>::name);
  bool load(handle, bool) { return false; }
  static handle cast(const corvane::bind::Typed<R>& v, return_value_policy, handle) {
    return handle(v.object).inc_ref();
  }
};

}  // namespace pybind11::detail

namespace corvane::bind {
namespace array {

using libkavit::PolyArray;
using libkavit::PolyArrayView;
using libkavit::PolyContainer;

// What differs between the flavours.
template <class P>
struct OperatorFlavour {
  using Coefficient = typename P::Coefficient;
  // &, |, ^ and ~ read binary polynomials as Boolean functions; spin arrays
  // have none of them.
  static constexpr bool kLogical = libkavit::kIsBinary<typename P::Variable>;
  // Integer arrays divide with // as well as /, and their quotients can be
  // refused element by element (a zero divisor, a quotient out of range), so
  // in place every quotient is computed before the first is written. Real
  // arrays register // only to refuse it.
  static constexpr bool kIntegerDivision = std::is_same_v<Coefficient, int>;
  // An iterable divisor is read as numbers of the coefficient type.
  static constexpr const char* kDivisorName = kIntegerDivision ? "int" : "double";
};

// ---- divisors ------------------------------------------------------------------------
// An iterable divisor is read as an array of numbers of the flavour's
// coefficient type: an array or view of the flavour by the values of its
// constant elements, a numpy array of numbers as a block, anything else as a
// regular nested sequence of numbers. Text is refused (TypeError), ragged
// nesting too (ValueError), as in the polynomial conversion.

template <class T>
using Divisors = xt::xarray<T>;

[[noreturn]] inline void RefuseDivisor(const char* type_name, const std::string& text) {
  throw std::invalid_argument(std::string("Cannot cast an element of list to ") + type_name + ": " + text);
}

inline bool IsText(py::handle obj) { return PyUnicode_Check(obj.ptr()) || PyBytes_Check(obj.ptr()); }

// One number of a nested divisor: a real one through the float conversion,
// an integer one as a 32-bit integer (never a float; a number without an
// integer value, or one outside 32 bits, is refused as an element that does
// not convert).
template <class T>
T DivisorLeaf(py::handle item, const char* type_name) {
  if constexpr (std::is_same_v<T, int>) {
    IntegerRead r = read_integer(item, true);
    switch (r.kind) {
      case IntegerRead::kInteger:
        if (r.value >= std::numeric_limits<int>::min() && r.value <= std::numeric_limits<int>::max())
          return static_cast<int>(r.value);
        break;
      case IntegerRead::kOutOfRange:
        break;
      case IntegerRead::kNaN:
      case IntegerRead::kInfinite:
        return ArrayCoefficient<int>(py::cast<double>(item));
      case IntegerRead::kNotInteger:
        break;
    }
  } else {
    if (auto v = real_coefficient(item)) return *v;
  }
  RefuseDivisor(type_name, py::str(item).cast<std::string>());
}

// The depth-first walk of a nested sequence of numbers. The extent of each
// depth is fixed by the first sequence read to its end at that depth and
// every other must match; numbers sit at one depth only.
template <class T>
class DivisorWalk {
 public:
  explicit DivisorWalk(const char* type_name) : type_name_(type_name) {}

  Divisors<T> Run(py::handle obj) {
    if (IsText(obj)) RefuseText();
    Walk(obj, 0);
    libkavit::ArrayShape shape(extents_.begin(), extents_.end());
    Divisors<T> out = Divisors<T>::from_shape(shape);
    if (out.size() != numbers_.size()) Ragged();
    std::copy(numbers_.begin(), numbers_.end(), out.data());
    return out;
  }

 private:
  static constexpr std::size_t kUnknown = std::numeric_limits<std::size_t>::max();

  [[noreturn]] static void Ragged() {
    throw std::invalid_argument(
        "setting an array element with a sequence: the nested sequence has an inhomogeneous shape");
  }
  [[noreturn]] static void RefuseText() { throw py::type_error("a string cannot be converted into an array of numbers"); }

  static bool Iterable(py::handle obj) {
    PyObject* it = PyObject_GetIter(obj.ptr());
    if (!it) {
      PyErr_Clear();
      return false;
    }
    Py_DECREF(it);
    return true;
  }

  void Walk(py::handle obj, std::size_t depth) {
    if (depth >= kMaxConvertDepth) throw std::invalid_argument("nested sequence is too deep to convert into numbers");
    PyObject* raw_it = PyObject_GetIter(obj.ptr());
    if (!raw_it) throw py::error_already_set();
    py::object it = py::reinterpret_steal<py::object>(raw_it);
    std::size_t count = 0;
    while (PyObject* raw = PyIter_Next(it.ptr())) {
      py::object item = py::reinterpret_steal<py::object>(raw);
      ++count;
      if (IsText(item)) RefuseText();
      if (Iterable(item)) {
        if (leaf_depth_ != 0 && leaf_depth_ <= depth + 1) Ragged();
        Walk(item, depth + 1);
      } else {
        if (extents_.size() > depth + 1 || (leaf_depth_ != 0 && leaf_depth_ != depth + 1)) Ragged();
        leaf_depth_ = depth + 1;
        numbers_.push_back(DivisorLeaf<T>(item, type_name_));
      }
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    if (extents_.size() <= depth) extents_.resize(depth + 1, kUnknown);
    if (extents_[depth] == kUnknown) extents_[depth] = count;
    else if (extents_[depth] != count) Ragged();
  }

  const char* type_name_;
  std::vector<T> numbers_;
  std::vector<std::size_t> extents_;
  std::size_t leaf_depth_ = 0;
};

// The constant elements of an array or view of the flavour as numbers; an
// element with a variable is refused with its text.
template <class T, class R>
Divisors<T> DivisorsOfConstants(const R& r, const char* type_name) {
  using P = typename R::Element;
  Divisors<T> out = Divisors<T>::from_shape(r.shape());
  T* o = out.data();
  libkavit::ForEachElement(r, [&](const P& e) {
    if (!libkavit::IsNumber(e)) RefuseDivisor(type_name, libkavit::ToString(e));
    *o++ = static_cast<T>(libkavit::ConstantValue(e));
  });
  return out;
}

// A numpy array of numbers read as a block, through numpy's own cast: any
// numeric dtype for real divisors; booleans and integers for integer ones,
// whose values must fit 32 bits (refused as elements that do not convert
// otherwise). Other dtypes are left to the nested walk.
template <class T>
bool DivisorsFromNumpy(py::handle obj, Divisors<T>& out, const char* type_name) {
  if (!is_numpy_array(obj)) return false;
  const py::dtype dt = py::reinterpret_borrow<py::array>(obj).dtype();
  const char kind = dt.kind();
  auto read = [&](auto tag) {
    using N = decltype(tag);
    auto a = py::array_t<N, py::array::c_style | py::array::forcecast>::ensure(obj);
    if (!a) throw py::error_already_set();
    out = Divisors<T>::from_shape(libkavit::ArrayShape(a.shape(), a.shape() + a.ndim()));
    const N* in = a.data();
    for (std::size_t k = 0; k < out.size(); ++k) {
      if constexpr (std::is_same_v<T, int>) {
        bool fits;
        if constexpr (std::is_signed_v<N>) fits = in[k] >= std::numeric_limits<int>::min() && in[k] <= std::numeric_limits<int>::max();
        else fits = in[k] <= static_cast<N>(std::numeric_limits<int>::max());
        if (!fits) RefuseDivisor(type_name, std::to_string(in[k]));
      }
      out.data()[k] = static_cast<T>(in[k]);
    }
  };
  if constexpr (std::is_same_v<T, int>) {
    if (kind == 'u' && dt.itemsize() == 8) read(std::uint64_t{});
    else if (kind == 'b' || kind == 'i' || kind == 'u') read(std::int64_t{});
    else return false;
  } else {
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f') return false;
    read(double{});
  }
  return true;
}

template <class P>
Divisors<typename P::Coefficient> DivisorsFromPython(py::handle obj) {
  using T = typename P::Coefficient;
  const char* name = OperatorFlavour<P>::kDivisorName;
  if (py::isinstance<PolyArray<P>>(obj)) return DivisorsOfConstants<T>(obj.cast<const PolyArray<P>&>(), name);
  if (py::isinstance<PolyArrayView<P, 1>>(obj)) return DivisorsOfConstants<T>(obj.cast<const PolyArrayView<P, 1>&>(), name);
  if (py::isinstance<PolyArrayView<P, 2>>(obj)) return DivisorsOfConstants<T>(obj.cast<const PolyArrayView<P, 2>&>(), name);
  if (py::isinstance<PolyArrayView<P, 3>>(obj)) return DivisorsOfConstants<T>(obj.cast<const PolyArrayView<P, 3>&>(), name);
  Divisors<T> out;
  if (DivisorsFromNumpy<T>(obj, out, name)) return out;
  return DivisorWalk<T>(name).Run(obj);
}

// ---- operand kinds ---------------------------------------------------------------------

template <class... X>
struct Kinds {};

template <class P>
struct OperandKinds {
  using Array = PolyArray<P>;
  using V1 = PolyArrayView<P, 1>;
  using V2 = PolyArrayView<P, 2>;
  using V3 = PolyArrayView<P, 3>;
  // Plain and in-place forms: polynomial, array, views by depth, iterable,
  // then the numbers; reflected forms: no array or view (an array or view on
  // the left calls its own plain form).
  using Arithmetic = Kinds<const P&, const Array&, const V1&, const V2&, const V3&, const py::iterable&, Real, Int32>;
  using ArithmeticReflected = Kinds<const P&, const py::iterable&, Real, Int32>;
  // The logical operators take a truth value where the others take numbers,
  // so numbers and None reach it as truth values.
  using Logical = Kinds<const P&, const Array&, const V1&, const V2&, const V3&, const py::iterable&, bool>;
  using LogicalReflected = Kinds<const P&, const py::iterable&, bool>;
};

// True for operands that give every element the same partner.
template <class P, class X>
inline constexpr bool kOneValue = std::is_same_v<X, P> || std::is_same_v<X, Real> || std::is_same_v<X, Int32> ||
                                  std::is_same_v<X, bool>;

// ---- operator families -------------------------------------------------------------------
// A family is whether it takes a truth value in place of numbers, and its
// element operation for one partner (polynomial, number, truth value) and for
// an array-like partner, in the plain and in-place forms and then in the
// reflected form.

namespace ew = libkavit::elementwise;

template <bool Logical, class WithOneOp, class WithArrayOp = WithOneOp, class ReflectedWithOneOp = WithOneOp,
          class ReflectedWithArrayOp = WithArrayOp>
struct Family {
  static constexpr bool kLogical = Logical;
  // The element operation for an operand of type X.
  template <class P, class X>
  using Op = std::conditional_t<kOneValue<P, X>, WithOneOp, WithArrayOp>;
  template <class P, class X>
  using ReflectedOp = std::conditional_t<kOneValue<P, X>, ReflectedWithOneOp, ReflectedWithArrayOp>;
};

// The reflected form of a family, seen as a family of its own.
template <class Fam>
struct Reflected {
  template <class P, class X>
  using Op = typename Fam::template ReflectedOp<P, X>;
};

// The names of a family's plain, reflected and in-place forms.
struct FormNames {
  const char* plain;
  const char* reflected;
  const char* in_place;
};

// ---- the forms ----------------------------------------------------------------------------

template <class R>
struct Forms {
  using P = typename R::Element;
  using Array = PolyArray<P>;
  using Self = SelfArg<R>;
  using Flavour = OperatorFlavour<P>;
  // What an in-place form returns: a copy of the changed array, or a new view
  // of the same elements tied to the receiver.
  using InPlaceResult = std::conditional_t<libkavit::kIsView<R>, Typed<R>, Array>;

  static InPlaceResult Done(const Self& self) {
    if constexpr (libkavit::kIsView<R>) return {TieToReceiver(py::cast(R(*self)), self.object)};
    else return Array(*self);
  }

  // The partner of a one-value operand: the polynomial itself, or the
  // constant of a number or truth value, made once per call.
  static const P& Partner(const P& p) { return p; }
  static P Partner(Real x) { return ArrayConstant<P>(x.value); }
  static P Partner(Int32 n) { return P(n.value); }
  static P Partner(bool b) { return P(b); }

  // An array-like operand, read in place; an iterable converted first.
  template <class O>
  static const O& Operand(const O& o) {
    return o;
  }
  static PolyContainer<P> Operand(const py::iterable& it) { return poly_array_from_operand<P>(it); }

  template <class Op, class X>
  static Array Apply(const R& r, const X& x) {
    if constexpr (kOneValue<P, X>) {
      const auto& partner = Partner(x);
      return Array(libkavit::Map(r, [&](const P& e) { return Op{}(e, partner); }));
    } else {
      const auto& operand = Operand(x);
      return Array(libkavit::Combine(r, operand, Op{}));
    }
  }

  template <class Op, class X>
  static InPlaceResult ApplyInPlace(Self self, const X& x) {
    if constexpr (kOneValue<P, X>) {
      const auto& partner = Partner(x);
      libkavit::UpdateWith(*self, partner, Op{});
    } else {
      const auto& operand = Operand(x);
      libkavit::CombineInPlace(*self, operand, Op{});
    }
    return Done(self);
  }

  // Division by one number.
  template <class D>
  static Array Divide(const R& r, D d) {
    return Array(libkavit::Map(r, [d](const P& e) { return ew::Quotient{}(e, d); }));
  }
  template <class D>
  static InPlaceResult DivideInPlace(Self self, D d) {
    if constexpr (Flavour::kIntegerDivision) libkavit::UpdateAllOrNothing(*self, d, ew::Quotient{});
    else libkavit::UpdateWith(*self, d, ew::Quotient{});
    return Done(self);
  }
};

template <class X>
using Bare = std::remove_cv_t<std::remove_reference_t<X>>;

// Plain (and reflected) forms, one overload per operand kind, in order.
template <class R, class Fam, class... X>
void DefApply(py::class_<R>& cls, const char* name, Kinds<X...>) {
  using F = Forms<R>;
  (cls.def(name,
           [](const R& r, X x) { return F::template Apply<typename Fam::template Op<typename F::P, Bare<X>>>(r, x); },
           py::is_operator()),
   ...);
}
template <class R, class Fam, class... X>
void DefInPlace(py::class_<R>& cls, const char* name, Kinds<X...>) {
  using F = Forms<R>;
  (cls.def(name,
           [](typename F::Self self, X x) {
             return F::template ApplyInPlace<typename Fam::template Op<typename F::P, Bare<X>>>(self, x);
           },
           py::is_operator()),
   ...);
}

template <class R, class Fam>
void DefFamily(py::class_<R>& cls, FormNames names) {
  using K = OperandKinds<typename R::Element>;
  if constexpr (Fam::kLogical) {
    DefApply<R, Fam>(cls, names.plain, typename K::Logical{});
    DefApply<R, Reflected<Fam>>(cls, names.reflected, typename K::LogicalReflected{});
    DefInPlace<R, Fam>(cls, names.in_place, typename K::Logical{});
  } else {
    DefApply<R, Fam>(cls, names.plain, typename K::Arithmetic{});
    DefApply<R, Reflected<Fam>>(cls, names.reflected, typename K::ArithmeticReflected{});
    DefInPlace<R, Fam>(cls, names.in_place, typename K::Arithmetic{});
  }
}

// Real arrays register // only to refuse it, once the operand has loaded
// (an iterable is not read).
template <class R, class... X>
void DefRefused(py::class_<R>& cls, const char* name, Kinds<X...>) {
  (cls.def(name, [](const R&, X) { throw std::runtime_error("not implemented"); }, py::is_operator()), ...);
}

// / by an iterable of numbers or one real number; // by an iterable or one
// integer where the flavour divides by integers.
template <class R>
void DefDivision(py::class_<R>& cls) {
  using F = Forms<R>;
  using P = typename F::P;
  using Array = typename F::Array;
  using Self = typename F::Self;
  auto by_numbers = [](const R& r, const py::iterable& d) {
    return Array(libkavit::Combine(r, DivisorsFromPython<P>(d), ew::Quotient{}));
  };
  auto by_numbers_in_place = [](Self self, const py::iterable& d) {
    const auto divisors = DivisorsFromPython<P>(d);
    libkavit::CombineInPlace(*self, divisors, ew::Quotient{});
    return F::Done(self);
  };
  cls.def("__truediv__", by_numbers, py::is_operator());
  cls.def("__truediv__", [](const R& r, Real d) { return F::Divide(r, d.value); }, py::is_operator());
  cls.def("__itruediv__", by_numbers_in_place, py::is_operator());
  cls.def("__itruediv__", [](Self self, Real d) { return F::DivideInPlace(self, d.value); }, py::is_operator());
  if constexpr (F::Flavour::kIntegerDivision) {
    cls.def("__floordiv__", by_numbers, py::is_operator());
    cls.def("__floordiv__", [](const R& r, Int32 d) { return F::Divide(r, d.value); }, py::is_operator());
    cls.def("__ifloordiv__", by_numbers_in_place, py::is_operator());
    cls.def("__ifloordiv__", [](Self self, Int32 d) { return F::DivideInPlace(self, d.value); }, py::is_operator());
  } else {
    DefRefused(cls, "__floordiv__", Kinds<const py::iterable&, Int32>{});
    DefRefused(cls, "__ifloordiv__", Kinds<const py::iterable&, Int32>{});
  }
}

// Binds the element-wise operators on the array class or a view class, in
// the order that decides overload choice.
template <class R>
void BindArrayOperators(py::class_<R>& cls) {
  using F = Forms<R>;
  using Array = typename F::Array;
  // A sum with one partner adds the partner first; o - e negates the element
  // first (a fresh polynomial) and then adds the partner.
  DefFamily<R, Family<false, ew::SumPartnerFirst, ew::Sum>>(cls, {"__add__", "__radd__", "__iadd__"});
  DefFamily<R, Family<false, ew::Difference, ew::Difference, ew::NegatedSumPartnerFirst, ew::NegatedSum>>(
      cls, {"__sub__", "__rsub__", "__isub__"});
  DefFamily<R, Family<false, ew::Product>>(cls, {"__mul__", "__rmul__", "__imul__"});
  DefDivision(cls);
  if constexpr (F::Flavour::kLogical) {
    DefFamily<R, Family<true, ew::Product>>(cls, {"__and__", "__rand__", "__iand__"});
    DefFamily<R, Family<true, ew::Or>>(cls, {"__or__", "__ror__", "__ior__"});
    DefFamily<R, Family<true, ew::Xor>>(cls, {"__xor__", "__rxor__", "__ixor__"});
    cls.def("__invert__", [](const R& r) { return Array(libkavit::Map(r, ew::Not{})); }, py::is_operator());
  }
  // Plain methods: an exponent that does not load raises TypeError at once.
  cls.def("__pow__", [](const R& r, Int32 n) { return Array(libkavit::Map(r, ew::Power(n.value))); });
  cls.def("__ipow__", [](typename F::Self self, Int32 n) {
    libkavit::Update(*self, ew::Power(n.value));
    return F::Done(self);
  });
}

}  // namespace array
}  // namespace corvane::bind
