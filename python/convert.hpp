// Conversions of Python values into the values of the polynomial core, shared
// by every binding file.
//
// Integers: a Python int (bool included) or an object with __index__ is an
// integer; a float never is. Our polynomial classes define __index__ but are
// never read as integers through it (that would truncate 2.5 to 2), and numpy
// arrays are never read as one integer. Where conversion is allowed, another
// number whose value is integral (numpy.float32(3.0), Fraction(6, 2)) is read
// exactly; a fractional one is not an integer at all, so no value is ever
// truncated or wrapped on its way in.
//
// Argument types for bound functions:
//   Real           "float", a real argument that takes only floats until
//                  conversions are allowed (pybind11's double takes ints too)
//   Int32          "int", a signed 32-bit argument (strict, see Int32)
//   Index          "int", an unsigned 32-bit variable index
//   ValueList      "List[int]", a sequence of Int32
//   IndexVector    "List[int]", a sequence of Index
//   ValueMap       "Dict[int, int]", a dict Index -> Int32 (an Assignment)
//   IndexMap       "Dict[int, int]", a dict Index -> Index
#pragma once

#include <pybind11/pybind11.h>

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/polynomial.hpp"
#include "python/cast_error.hpp"

namespace corvane::bind {

namespace py = pybind11;

// ---- object kinds -------------------------------------------------------------

// Called by the registration of each polynomial class.
void remember_poly_class(py::handle cls);
// True for instances of the polynomial classes (and their subclasses).
bool is_poly(py::handle obj) noexcept;
// True for numpy.ndarray and its subclasses, tested by type name so that
// numpy need not be imported.
bool is_numpy_array(py::handle obj) noexcept;
// True for the module's polynomial arrays and their views.
bool is_poly_array(py::handle obj) noexcept;
// True for any object of this module's classes other than the polynomials
// (arrays, matrices, constraints, models, ...).
bool is_other_module_object(py::handle obj) noexcept;

// The NotImplemented singleton, for operators that decline an operand.
inline py::object not_implemented() { return py::reinterpret_borrow<py::object>(Py_NotImplemented); }

// ---- integers and reals -----------------------------------------------------

// What a Python value is as an integer.
struct IntegerRead {
  enum Kind {
    kInteger,     // value holds it
    kOutOfRange,  // an integer too large for 64 bits
    kNaN,         // a real NaN
    kInfinite,    // a real infinity
    kNotInteger,  // anything else, fractional values included
  };
  Kind kind = kNotInteger;
  long long value = 0;
};

// Reads obj as an integer. Without `numbers` only ints, bools and objects with
// __index__ qualify; with it, also other numbers whose value is integral
// (polynomials through their __float__). Floats, arrays and non-numbers never
// do. Raises nothing: a Python error met on the way is cleared.
IntegerRead read_integer(py::handle obj, bool numbers);

// The signed 32-bit value of an integer read, or nothing: values no 32-bit
// integer can hold are refused like any other non-integer, by the caller's own
// error (an integer coefficient's cast error, the binding layer's for a
// returned value), never wrapped.
std::optional<std::int32_t> to_int32(const IntegerRead& r);

// A coefficient of an integer polynomial. std::nullopt when obj is no integer
// (a float, a fraction, a non-number, NaN, an infinity) or does not fit 32 bits.
std::optional<std::int32_t> int_coefficient(py::handle obj);
// A coefficient of a real polynomial: whatever the host's float conversion
// accepts; std::nullopt otherwise (a too large int included).
std::optional<double> real_coefficient(py::handle obj);

// The binding library's cast error for a value that is no `cpp_type`.
[[noreturn]] void throw_cast_error(py::handle obj, const char* cpp_type);

// A variable index (0 to 2^32 - 1) with conversion allowed; anything else
// raises the cast error.
std::uint32_t index_from_python(py::handle obj);
// A signed 32-bit value returned by a Python callable: the cast error for
// anything int_coefficient refuses.
std::int32_t int32_from_python(py::handle obj);

// ---- argument types -----------------------------------------------------------

// A strict signed 32-bit integer argument. Without conversion it takes ints,
// bools and objects with __index__ that fit; with conversion also integral
// numbers of other types. A value outside 32 bits matches nothing (a later
// float overload may take it). It never takes a float, a polynomial of this
// module or a numpy array.
struct Int32 {
  std::int32_t value = 0;
  Int32() = default;
  Int32(std::int32_t v) : value(v) {}
  operator std::int32_t() const noexcept { return value; }
};

// A real argument. Without conversion only a float (or an instance of a float
// subclass, numpy.float64 among them) is taken, so that an int reaches an int
// overload registered after a float one; with conversion anything the host's
// float conversion accepts.
struct Real {
  double value = 0.0;
  Real() = default;
  Real(double v) : value(v) {}
  operator double() const noexcept { return value; }
};

// An unsigned 32-bit variable index argument; values outside the range, and
// everything Int32 refuses, match nothing.
struct Index {
  std::uint32_t value = 0;
  Index() = default;
  Index(std::uint32_t v) : value(v) {}
  operator std::uint32_t() const noexcept { return value; }
};

template <class T>
struct ListArg {
  std::vector<T> items;
};
template <class K, class T>
struct DictArg {
  boost::unordered_flat_map<K, T> items;
};

using ValueList = ListArg<std::int32_t>;
using IndexVector = ListArg<std::uint32_t>;
using ValueMap = DictArg<std::uint32_t, std::int32_t>;
using IndexMap = DictArg<std::uint32_t, std::uint32_t>;

static_assert(std::is_same_v<decltype(ValueMap::items), libkavit::Assignment>);

// ---- terms ---------------------------------------------------------------------

constexpr const char* kTermCastError = "Unable to cast Python object to Poly term";

// A term read from Python with either coefficient type.
template <class V>
using AnyTerm = std::variant<libkavit::TermNode<int>, libkavit::TermNode<double>>;
// A polynomial read from Python with either coefficient type.
template <class V>
using AnyPoly = std::variant<libkavit::Poly<V, int>, libkavit::Poly<V, double>>;

namespace detail {

using IndexBuffer = boost::container::small_vector<std::uint32_t, 8>;

inline bool is_text(py::handle obj) noexcept { return PyUnicode_Check(obj.ptr()) || PyBytes_Check(obj.ptr()); }
inline bool is_sequence(py::handle obj) noexcept { return PySequence_Check(obj.ptr()) == 1; }

inline Py_ssize_t sequence_size(py::handle seq) {
  Py_ssize_t n = PySequence_Size(seq.ptr());
  if (n < 0) throw py::error_already_set();
  return n;
}
inline py::object sequence_item(py::handle seq, Py_ssize_t i) {
  PyObject* item = PySequence_GetItem(seq.ptr(), i);
  if (!item) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(item);
}

// Calls f(key, value) for every item of the dict d, holding both while f
// runs: reading them may run Python code (__index__, __float__) that changes
// d and so frees the items it held. A dict whose size changes meanwhile
// raises Python's own error for that. An f that returns bool stops the walk
// with false, and the walk then returns false.
template <class F>
bool for_each_item(py::handle d, F&& f) {
  const Py_ssize_t size = PyDict_GET_SIZE(d.ptr());
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(d.ptr(), &pos, &key, &value)) {
    const auto held_key = py::reinterpret_borrow<py::object>(key);
    const auto held_value = py::reinterpret_borrow<py::object>(value);
    if constexpr (std::is_same_v<decltype(f(held_key, held_value)), bool>) {
      if (!f(held_key, held_value)) return false;
    } else {
      f(held_key, held_value);
    }
    if (PyDict_GET_SIZE(d.ptr()) != size) {
      PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
      throw py::error_already_set();
    }
  }
  return true;
}

// Appends the elements of a sequence of indices.
inline void read_indices(py::handle seq, IndexBuffer& out) {
  Py_ssize_t n = sequence_size(seq);
  for (Py_ssize_t i = 0; i < n; ++i) out.push_back(index_from_python(sequence_item(seq, i)));
}

// A term as written in Python: a number (the constant term), or (c,), (i, c),
// ((i, j, ...), c) or (i1, ..., ik, c) with any sequence type, the last element
// being the coefficient. Indices are read (left to right) before the
// coefficient is looked at. The constructor refuses text as the index list of
// ((i, ...), c); the operators read its elements as indices.
template <class V>
libkavit::Term read_term_shape(py::handle obj, bool text_index_list, py::object& coefficient) {
  IndexBuffer indices;
  if (!is_sequence(obj)) {
    coefficient = py::reinterpret_borrow<py::object>(obj);
    return libkavit::Term();
  }
  Py_ssize_t n = sequence_size(obj);
  if (n == 0) throw std::invalid_argument("");
  if (n == 2) {
    py::object first = sequence_item(obj, 0);
    if (is_sequence(first)) {
      if (!text_index_list && is_text(first)) throw_cast_error(first, "List[int]");
      read_indices(first, indices);
    } else {
      indices.push_back(index_from_python(first));
    }
  } else {
    for (Py_ssize_t i = 0; i + 1 < n; ++i) indices.push_back(index_from_python(sequence_item(obj, i)));
  }
  coefficient = sequence_item(obj, n - 1);
  return libkavit::MakeTerm<V>(indices.begin(), indices.end());
}

// The term of a dict key: a tuple of indices or a single int index.
template <class V>
libkavit::Term term_from_key(py::handle key) {
  IndexBuffer indices;
  if (PyTuple_Check(key.ptr())) {
    read_indices(key, indices);
  } else if (PyLong_Check(key.ptr())) {
    indices.push_back(index_from_python(key));
  } else {
    throw std::invalid_argument("a term key must be a tuple of variable indices or a Python int index, not " +
                                std::string(Py_TYPE(key.ptr())->tp_name));
  }
  return libkavit::MakeTerm<V>(indices.begin(), indices.end());
}

}  // namespace detail

// The kind of the class Poly<V, C>.
template <class V, class C>
inline constexpr PolyKind kPolyKind{libkavit::kIsBinary<V>, std::is_same_v<C, int>};

// A coefficient of type C for a polynomial of class `target`, refused with
// "Unable to cast Python object to Poly term" and the facts of the refusal.
template <class C>
C coefficient_from_python(py::handle obj, PolyKind target) {
  if constexpr (std::is_same_v<C, int>) {
    if (auto c = int_coefficient(obj)) return *c;
  } else {
    if (auto c = real_coefficient(obj)) return *c;
  }
  throw_term_cast_error(obj, target);
}

// One term with a coefficient of the class's type C, as the constructor and
// the comparisons read it.
template <class V, class C>
libkavit::TermNode<C> real_term_from_python(py::handle obj) {
  py::object coefficient;
  libkavit::Term term = detail::read_term_shape<V>(obj, false, coefficient);
  return {std::move(term), coefficient_from_python<C>(coefficient, kPolyKind<V, C>)};
}

// One dict item (key, value) as a term with a coefficient of type C.
template <class V, class C>
libkavit::TermNode<C> real_term_from_item(py::handle key, py::handle value) {
  libkavit::Term term = detail::term_from_key<V>(key);
  return {std::move(term), coefficient_from_python<C>(value, kPolyKind<V, C>)};
}

// One term as the operators of a polynomial of class `target` read it: an
// integer coefficient when the coefficient object is a Python int (or bool),
// a real one otherwise.
template <class V>
AnyTerm<V> term_from_python(py::handle obj, PolyKind target) {
  py::object coefficient;
  libkavit::Term term = detail::read_term_shape<V>(obj, true, coefficient);
  if (PyLong_Check(coefficient.ptr())) {
    return libkavit::TermNode<int>{std::move(term), coefficient_from_python<int>(coefficient, target)};
  }
  return libkavit::TermNode<double>{std::move(term), coefficient_from_python<double>(coefficient, target)};
}

// A dict read as a polynomial of coefficient type C (default symbol).
template <class V, class C>
libkavit::Poly<V, C> typed_poly_from_dict(const py::dict& d) {
  libkavit::Poly<V, C> p;
  p.Reserve(d.size());
  detail::for_each_item(d, [&](py::handle key, py::handle value) { p.AddTerm(real_term_from_item<V, C>(key, value)); });
  return p;
}

// A dict read as the operators of class `target` read it: an integer
// polynomial while every value is a Python int, a real one from the first
// value that is not.
template <class V>
AnyPoly<V> poly_from_dict(const py::dict& d, PolyKind target) {
  libkavit::Poly<V, int> integer;
  integer.Reserve(d.size());
  std::optional<libkavit::Poly<V, double>> real;
  detail::for_each_item(d, [&](py::handle key, py::handle value) {
    libkavit::Term term = detail::term_from_key<V>(key);
    if (!real && PyLong_Check(value.ptr())) {
      integer.AddTerm(std::move(term), coefficient_from_python<int>(value, target));
      return;
    }
    if (!real) real = libkavit::ToReal(integer);
    real->AddTerm(std::move(term), coefficient_from_python<double>(value, target));
  });
  if (real) return std::move(*real);
  return integer;
}

// A term read by term_from_python, as a one-term polynomial (default symbol).
template <class V>
AnyPoly<V> term_poly_from_python(py::handle obj, PolyKind target) {
  return std::visit([](auto&& node) -> AnyPoly<V> {
    using C = decltype(node.coefficient);
    return libkavit::Poly<V, C>(std::move(node));
  }, term_from_python<V>(obj, target));
}

// The value of `__init__(*args)`: every dict argument's items and every other
// argument as one term, added in order into an empty polynomial.
template <class V, class C>
libkavit::Poly<V, C> poly_from_args(const py::args& args) {
  libkavit::Poly<V, C> p;
  for (py::handle arg : args) {
    if (PyDict_Check(arg.ptr())) {
      p.Reserve(p.size() + static_cast<std::size_t>(PyDict_GET_SIZE(arg.ptr())));
      detail::for_each_item(arg, [&](py::handle key, py::handle value) { p.AddTerm(real_term_from_item<V, C>(key, value)); });
    } else {
      p.AddTerm(real_term_from_python<V, C>(arg));
    }
  }
  return p;
}

}  // namespace corvane::bind

// ---- casters ---------------------------------------------------------------------

namespace pybind11::detail {

template <>
struct type_caster<corvane::bind::Int32> {
  PYBIND11_TYPE_CASTER(corvane::bind::Int32, const_name("int"));
  bool load(handle src, bool convert);
  static handle cast(corvane::bind::Int32 v, return_value_policy, handle) { return PyLong_FromLong(v.value); }
};

template <>
struct type_caster<corvane::bind::Real> {
  PYBIND11_TYPE_CASTER(corvane::bind::Real, const_name("float"));
  bool load(handle src, bool convert) {
    if (!src || !(convert || PyFloat_Check(src.ptr()))) return false;
    auto v = corvane::bind::real_coefficient(src);
    if (!v) return false;
    value.value = *v;
    return true;
  }
  static handle cast(corvane::bind::Real v, return_value_policy, handle) { return PyFloat_FromDouble(v.value); }
};

template <>
struct type_caster<corvane::bind::Index> {
  PYBIND11_TYPE_CASTER(corvane::bind::Index, const_name("int"));
  bool load(handle src, bool convert);
  static handle cast(corvane::bind::Index v, return_value_policy, handle) {
    return PyLong_FromUnsignedLong(v.value);
  }
};

// Container arguments, read element by element with the scalar casters above.
template <class T>
using corvane_scalar_t =
    std::conditional_t<std::is_same_v<T, std::int32_t>, corvane::bind::Int32, corvane::bind::Index>;

template <class T>
bool corvane_load_scalar(handle src, bool convert, T& out) {
  make_caster<corvane_scalar_t<T>> caster;
  if (!caster.load(src, convert)) return false;
  out = static_cast<corvane_scalar_t<T>&>(caster).value;
  return true;
}

template <class T>
struct type_caster<corvane::bind::ListArg<T>> {
  PYBIND11_TYPE_CASTER(corvane::bind::ListArg<T>, const_name("List[int]"));
  // Any sequence but text.
  bool load(handle src, bool convert) {
    if (!src || !PySequence_Check(src.ptr()) || corvane::bind::detail::is_text(src)) return false;
    Py_ssize_t n = PySequence_Size(src.ptr());
    if (n < 0) {
      PyErr_Clear();
      return false;
    }
    value.items.assign(static_cast<std::size_t>(n), T{});
    for (Py_ssize_t i = 0; i < n; ++i) {
      auto item = reinterpret_steal<object>(PySequence_GetItem(src.ptr(), i));
      if (!item) {
        PyErr_Clear();
        return false;
      }
      if (!corvane_load_scalar(item, convert, value.items[static_cast<std::size_t>(i)])) return false;
    }
    return true;
  }
  static handle cast(const corvane::bind::ListArg<T>& src, return_value_policy, handle) {
    list out(src.items.size());
    for (std::size_t i = 0; i < src.items.size(); ++i) out[i] = int_(src.items[i]);
    return out.release();
  }
};

template <class K, class T>
struct type_caster<corvane::bind::DictArg<K, T>> {
  using Arg = corvane::bind::DictArg<K, T>;
  PYBIND11_TYPE_CASTER(Arg, const_name("Dict[int, int]"));
  bool load(handle src, bool convert) {
    if (!src || !PyDict_Check(src.ptr())) return false;
    value.items.clear();
    value.items.reserve(static_cast<std::size_t>(PyDict_Size(src.ptr())));
    return corvane::bind::detail::for_each_item(src, [&](handle key, handle item) {
      K k{};
      T v{};
      if (!corvane_load_scalar(key, convert, k) || !corvane_load_scalar(item, convert, v)) return false;
      value.items.insert_or_assign(k, v);
      return true;
    });
  }
  static handle cast(const Arg& src, return_value_policy, handle) {
    dict out;
    for (const auto& [k, v] : src.items) out[int_(k)] = int_(v);
    return out.release();
  }
};

}  // namespace pybind11::detail
