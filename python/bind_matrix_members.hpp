// Definition of define_matrix_members: the Python surface of one matrix
// class. Included only by the four per-class translation units.
//
// The table below is what differs between the classes:
//   M      the class's matrix, CoefficientMatrix<V, C>
//   Other  the twin with the other coefficient type (M')
//   Real   the real matrix of the kind: the result of mixed arithmetic
//   Item   list element of the class's own scalar: float, or a 32-bit int
//   Value  the value a cell is set to: float, or a 32-bit int
// and, for integer classes, floor division works while real in-place
// operations with a real operand are refused; for real classes the reverse.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/matrix.hpp"
#include "core/matrix_build.hpp"
#include "core/matrix_compare.hpp"
#include "core/matrix_convert.hpp"
#include "core/matrix_ops.hpp"
#include "python/bind_matrix.hpp"
#include "python/bind_matrix_args.hpp"

namespace corvane::bind {

namespace matrix_members {

// Message of the runtime_error, seen in Python as RuntimeError, thrown by operators that are
// registered for a class but refused by it.
inline constexpr const char* kNotImplemented = "not implemented";

// The ten numpy element types of array arguments, in registration order.
template <class F>
void for_each_element_type(F&& f) {
  // The call order becomes the overload order. The array parameters omit forcecast, so in
  // pybind11's converting pass an element type takes an array only if numpy can cast it safely:
  // int16 data skips int8 and can match int16.
  f(std::type_identity<std::int8_t>{});
  f(std::type_identity<std::int16_t>{});
  f(std::type_identity<std::int32_t>{});
  f(std::type_identity<std::int64_t>{});
  f(std::type_identity<std::uint8_t>{});
  f(std::type_identity<std::uint16_t>{});
  f(std::type_identity<std::uint32_t>{});
  f(std::type_identity<std::uint64_t>{});
  f(std::type_identity<float>{});
  f(std::type_identity<double>{});
}

template <class T>
using ListItem = std::conditional_t<std::is_same_v<T, double>, double, MatrixInt>;

// The double overloads pass the caller's vector through by reference without copying, so the
// result must not outlive the argument. The MatrixInt overloads below build new vectors of plain
// int.
inline const std::vector<double>& unwrap(const std::vector<double>& v) { return v; }
inline const std::vector<std::vector<double>>& unwrap(const std::vector<std::vector<double>>& v) { return v; }
inline std::vector<int> unwrap(const std::vector<MatrixInt>& v) {
  std::vector<int> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i].value;
  return out;
}
// Row lengths are kept as they come, so {{1, 2}, {3}} stays ragged; nothing is padded or checked
// here.
inline std::vector<std::vector<int>> unwrap(const std::vector<std::vector<MatrixInt>>& v) {
  std::vector<std::vector<int>> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = unwrap(v[i]);
  return out;
}

// pybind11 passes None to a pointer parameter as null. Throwing here turns that into a Python
// TypeError before the copy or conversion dereferences it.
template <class T>
const T& require(const T* matrix) {
  if (!matrix) throw py::type_error("a matrix cannot be built from None");
  return *matrix;
}

inline std::pair<std::size_t, std::size_t> cell_key(const py::tuple& key) {
  // Python passes m[i, j] as the tuple (i, j). Any other length is refused before an index is
  // read, and the braces convert the row index before the column index.
  if (key.size() != 2) throw std::runtime_error("tuple size error");
  return {cell_index_from_python(key[0]), cell_index_from_python(key[1])};
}

// The energy of a solution given as values of any element type.
template <class M, class Values>
libkavit::EvalValue<typename M::value_type> evaluate(const M& m, std::size_t length, const Values& value_at) {
  using T = typename M::value_type;
  // The values are copied into the matrix's own scalar type first, each through SolutionValue.
  // value_at is anything callable with a position, so arrays and lists share this path.
  std::vector<T> x(length);
  for (std::size_t p = 0; p < length; ++p) x[p] = libkavit::SolutionValue<T>(value_at(p));
  return m.Evaluate(x);
}

// Returns a dense n by n array of doubles for integer matrices too, with the cells below the
// diagonal filled with zeros. A matrix of size 0 writes nothing.
template <class M>
py::array_t<double> to_numpy(const M& m) {
  const auto n = static_cast<py::ssize_t>(m.size());
  py::array_t<double> a({n, n});
  // One pointer can walk the whole array because a new array_t is laid out contiguously row by
  // row. Each row must therefore write exactly n values: i zeros, then n - i cells.
  double* out = a.mutable_data();
  for (py::ssize_t i = 0; i < n; ++i) {
    // The row pointer starts at the diagonal, so cell (i, j) is r[j - i]. With n = 3 and i = 1 the
    // row written is 0, r[0], r[1].
    const auto* r = m.row(static_cast<std::size_t>(i));
    for (py::ssize_t j = 0; j < i; ++j) *out++ = 0.0;
    for (py::ssize_t j = i; j < n; ++j) *out++ = static_cast<double>(r[j - i]);
  }
  return a;
}

}  // namespace matrix_members

// Adds the members to a class object that the caller has already created. For one name, pybind11
// tries overloads in registration order, first without conversion and then with it, so reordering
// the definitions can change which one takes an argument.
template <class V, class C>
void define_matrix_members(MatrixClass<V, C>& cls, libkavit::client::DocstringTable& table) {
  using namespace matrix_members;
  using M = libkavit::CoefficientMatrix<V, C>;
  using O = std::conditional_t<std::is_same_v<C, double>, int, double>;
  using Other = libkavit::CoefficientMatrix<V, O>;
  constexpr bool kReal = std::is_same_v<C, double>;
  using Item = ListItem<C>;
  using OtherItem = ListItem<O>;
  using Value = std::conditional_t<kReal, MatrixFloat, Int32>;

  std::string doc;
  // The returned pointer refers to doc and is valid only until the next lookup. pybind11 copies
  // the text during def, so use one lookup per definition and do not store the pointer across
  // another.
  auto lookup = [&](const char* name) -> const char* {
    doc = table.Lookup(libkavit::client::DocKey<V, C>(name));
    return doc.c_str();
  };
  // With this tag, operands that match no overload give NotImplemented instead of a TypeError, so
  // Python can still try the other operand's method.
  const py::is_operator op;

  cls.attr("__doc__") = py::str(lookup("__class__"));

  // ---- construction ----
  {
    // The option is restored when this block ends, so only the constructors lose their generated
    // signature lines.
    py::options options;
    options.disable_function_signatures();
    cls.def(py::init([](MatrixSize n) { return M(n.value); }), py::arg("size"), py::doc(lookup("__init__")));
    // Matrices are taken by pointer, not by reference, so that None reaches require and gets its
    // message.
    cls.def(py::init([](const M* m) { return M(require(m)); }));
    cls.def(py::init([](const Other* m) { return M(require(m)); }));
    for_each_element_type([&](auto e) {
      using E = typename decltype(e)::type;
      // Flag 0 asks for no memory layout, so a strided array of the matching type arrives without
      // being copied.
      cls.def(py::init([](MatrixSize n, const py::array_t<E, 0>& a) {
        ArrayRange1D<E> values(a);
        return libkavit::MatrixFromFlat<M>(n.value, values.size(), values);
      }));
    });
    for_each_element_type([&](auto e) {
      using E = typename decltype(e)::type;
      // c_style asks for contiguous rows, so an array laid out otherwise, such as a transposed
      // one, is copied before ArrayRows sees it.
      cls.def(py::init([](const py::array_t<E, py::array::c_style>& a) {
        return libkavit::MatrixFromRows<M>(ArrayRows<E>(a));
      }));
    });
    cls.def(py::init([](MatrixSize n, const std::vector<Item>& values) {
      return libkavit::MatrixFromFlat<M>(n.value, unwrap(values));
    }));
    cls.def(py::init([](const std::vector<std::vector<Item>>& rows) { return libkavit::MatrixFromRows<M>(unwrap(rows)); }));
    // py::sequence accepts any Python sequence even without conversion, including lists and numpy
    // arrays. It has to follow the typed overloads, or it would take their arguments first.
    cls.def(py::init([](MatrixSize n, const py::sequence& s) {
      SequenceItems values(s);
      return libkavit::MatrixFromFlat<M>(n.value, values.size(), values);
    }));
    cls.def(py::init([](const py::sequence& s) { return libkavit::MatrixFromRows<M>(SequenceRows(s)); }));
  }

  // ---- comparison ----
  for (bool negate : {false, true}) {
    const char* name = negate ? "__ne__" : "__eq__";
    // Equality is computed once and flipped for __ne__: equal = true with negate = true gives
    // False. The flag is captured by value because the lambdas outlive this loop.
    auto answer = [negate](bool equal) { return py::bool_(equal != negate); };
    cls.def(
        name,
        [answer](const M& self, const M* other) -> py::object {
          // None arrives as a null pointer and must be answered before the dereference. The
          // py::object return type lets this answer and the bool share one lambda.
          if (!other) return not_implemented();
          return answer(libkavit::MatrixEqualsMatrix(self, *other));
        },
        op, py::doc(lookup(name)));
    cls.def(
        name,
        [answer](const M& self, const Other* other) -> py::object {
          if (!other) return not_implemented();
          return answer(libkavit::MatrixEqualsMatrix(self, *other));
        },
        op);
    for_each_element_type([&](auto e) {
      using E = typename decltype(e)::type;
      cls.def(
          name,
          [answer](const M& self, const py::array_t<E, py::array::c_style>& a) {
            return answer(libkavit::MatrixEqualsRows(self, ArrayRows<E>(a)));
          },
          op);
    });
    cls.def(
        name,
        [answer](const M& self, const std::vector<std::vector<Item>>& rows) {
          return answer(libkavit::MatrixEqualsRows(self, libkavit::VectorRows{unwrap(rows)}));
        },
        op);
    // Rows of the twin's scalar are compared as given, so an integer matrix can be compared with
    // lists of floats and a real one with lists of integers.
    cls.def(
        name,
        [answer](const M& self, const std::vector<std::vector<OtherItem>>& rows) {
          return answer(libkavit::MatrixEqualsRows(self, libkavit::VectorRows{unwrap(rows)}));
        },
        op);
    // Registered last for the same reason as the sequence constructors.
    cls.def(
        name, [answer](const M& self, const py::sequence& s) { return answer(libkavit::MatrixEqualsRows(self, SequenceRows(s))); },
        op);
  }

  // ---- arithmetic ----
  for (bool subtract : {false, true}) {
    const char* name = subtract ? "__sub__" : "__add__";
    // Casting to a Python object here hides the C++ result type, which for a mixed pair can differ
    // from M. Neither operand is changed.
    auto combine = [subtract](const M& l, const auto& r) { return py::cast(subtract ? l - r : l + r); };
    cls.def(
        name,
        [combine](const M& l, const M* r) -> py::object {
          if (!r) return not_implemented();
          return combine(l, *r);
        },
        op, py::doc(lookup(name)));
    cls.def(
        name,
        [combine](const M& l, const Other* r) -> py::object {
          if (!r) return not_implemented();
          return combine(l, *r);
        },
        op);
  }
  // Scaling by a number commutes, so both names use the same bodies; for __rmul__ Python still
  // passes the matrix as the first argument.
  for (const char* name : {"__mul__", "__rmul__"}) {
    cls.def(name, [](const M& m, MatrixFloat x) { return m * x.value; }, op);
    cls.def(name, [](const M& m, MatrixInt k) { return m * k.value; }, op, py::doc(lookup(name)));
  }
  cls.def("__truediv__", [](const M& m, MatrixFloat x) { return m / x.value; }, op, py::doc(lookup("__truediv__")));
  // The explicit return type is needed: in a real class the body only throws, and the deduced type
  // would be void.
  cls.def(
      "__floordiv__",
      [](const M& m, MatrixInt k) -> M {
        if constexpr (kReal) throw std::runtime_error(kNotImplemented);
        else return libkavit::FloorDivide(m, k.value);
      },
      op, py::doc(lookup("__floordiv__")));

  for (bool subtract : {false, true}) {
    const char* name = subtract ? "__isub__" : "__iadd__";
    cls.def(
        name,
        [subtract](py::object self, const M* r) -> py::object {
          if (!r) return not_implemented();
          M& l = self.cast<M&>();
          if (subtract) l -= *r;
          else l += *r;
          return self;
        },
        op, py::doc(lookup(name)));
    cls.def(
        name,
        [subtract](py::object self, const Other* r) -> py::object {
          if (!r) return not_implemented();
          if constexpr (kReal) {
            M& l = self.cast<M&>();
            if (subtract) l -= *r;
            else l += *r;
            return self;
          } else {
            // Throwing, unlike answering NotImplemented, stops Python from falling back to __add__
            // or __sub__, which would rebind the name to a new matrix instead of reporting the
            // refusal.
            throw std::runtime_error(kNotImplemented);
          }
        },
        op);
  }
  // Registered before the float overload, so an operand that both would accept in the same pass is
  // multiplied as an integer, which integer classes allow in place.
  cls.def(
      "__imul__",
      [](py::object self, MatrixInt k) {
        self.cast<M&>() *= k.value;
        return self;
      },
      op, py::doc(lookup("__imul__")));
  cls.def(
      "__imul__",
      [](py::object self, MatrixFloat x) {
        // The branch is chosen at compile time, so an integer class never instantiates the real
        // in-place product and is left unchanged when it throws.
        if constexpr (kReal) self.cast<M&>() *= x.value;
        else throw std::runtime_error(kNotImplemented);
        return self;
      },
      op);
  cls.def(
      "__itruediv__",
      [](py::object self, MatrixFloat x) {
        if constexpr (kReal) self.cast<M&>() /= x.value;
        else throw std::runtime_error(kNotImplemented);
        return self;
      },
      op, py::doc(lookup("__itruediv__")));
  cls.def(
      "__ifloordiv__",
      [](py::object self, MatrixInt k) {
        // The reverse of __itruediv__: here the real classes refuse and the integer classes divide
        // in place.
        if constexpr (kReal) throw std::runtime_error(kNotImplemented);
        else libkavit::FloorDivideInPlace(self.cast<M&>(), k.value);
        return self;
      },
      op, py::doc(lookup("__ifloordiv__")));

  // ---- cells and size ----
  cls.def(
      "__setitem__",
      [](M& m, const py::tuple& key, Value v) {
        // The value is already converted when the body runs, and the key is checked before the
        // assignment, so a bad key or value leaves the matrix unchanged.
        auto [i, j] = cell_key(key);
        m.At(i, j) = v.value;
      },
      py::doc(lookup("__setitem__")));
  cls.def(
      "__getitem__",
      [](const M& m, const py::tuple& key) {
        auto [i, j] = cell_key(key);
        // The lambda returns by value, so Python gets a copy of the cell; changing a cell goes
        // through __setitem__.
        return m.At(i, j);
      },
      py::doc(lookup("__getitem__")));
  cls.def("size", [](const M& m) { return m.size(); }, py::doc(lookup("size")));
  cls.def("resize", [](M& m, MatrixSize n) { m.Resize(n.value); }, py::arg("size"), py::doc(lookup("resize")));

  // ---- conversions and text ----
  cls.def("to_Poly", [](const M& m) { return libkavit::PolyFromMatrix(m); }, py::doc(lookup("to_Poly")));
  cls.def(
      "to_IsingMatrix", [](const M& m, bool ascending) { return libkavit::ToIsingMatrix(m, ascending); },
      py::arg("ascending") = true, py::doc(lookup("to_IsingMatrix")));
  cls.def(
      "to_BinaryMatrix", [](const M& m, bool ascending) { return libkavit::ToBinaryMatrix(m, ascending); },
      py::arg("ascending") = true, py::doc(lookup("to_BinaryMatrix")));
  cls.def("to_numpy", [](const M& m) { return matrix_members::to_numpy(m); }, py::doc(lookup("to_numpy")));
  cls.def("__repr__", [](const M& m) { return libkavit::MatrixToString(m); }, py::doc(lookup("__repr__")));
  cls.def("__str__", [](const M& m) { return libkavit::MatrixToString(m); }, py::doc(lookup("__str__")));

  // ---- energy ----
  {
    py::options options;
    options.disable_function_signatures();
    // The pointer stays usable through the loop because no other lookup runs in this block.
    const char* text = lookup("evaluate");
    for_each_element_type([&](auto e) {
      using E = typename decltype(e)::type;
      cls.def(
          "evaluate",
          [](const M& m, const py::array_t<E, 0>& a) {
            ArrayRange1D<E> x(a);
            return matrix_members::evaluate(m, x.size(), x);
          },
          py::arg("object"), py::doc(text));
      // Only the first element type carries the text; otherwise the joined docstring would repeat
      // it for every overload.
      text = "";
    });
    // Integer lists are tried before float lists. The inner lambda may capture x by reference
    // because evaluate finishes reading it before returning.
    cls.def(
        "evaluate",
        [](const M& m, const std::vector<MatrixInt>& x) {
          return matrix_members::evaluate(m, x.size(), [&](std::size_t p) { return x[p].value; });
        },
        py::arg("object"));
    cls.def(
        "evaluate",
        [](const M& m, const std::vector<double>& x) {
          return matrix_members::evaluate(m, x.size(), [&](std::size_t p) { return x[p]; });
        },
        py::arg("object"));
  }
}

}  // namespace corvane::bind
