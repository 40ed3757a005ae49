/*
 * Turns a Python operand into a container of polynomials by trying sources in order: an array of
 * the flavour, a numpy array of a supported element type, then any nested iterable. The einsum
 * entry point puts a view step ahead of these. Numpy data is walked by byte strides, while nested
 * data is flattened recursively into leaves plus a shape, which share one row-major order. Each
 * step reports "not mine" by returning false, whereas a bad value or shape throws and ends the
 * conversion.
 */
#include "python/array_convert.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "python/convert.hpp"

namespace corvane::bind {

namespace {

using libkavit::PolyArray;
using libkavit::PolyArrayView;
using libkavit::PolyContainer;

// A number of a numpy element type as a coefficient of type C. Real
// coefficients take the nearest double. Integer coefficients take integral
// values that fit 32 bits, refusing wider ones rather than wrapping them, and
// floating values as ArrayCoefficient takes them.
template <class C, class T>
C NumpyCoefficient(T v) {
  if constexpr (std::is_same_v<C, double>) {
    // Integers beyond 2^53 may round here: 9007199254740993 becomes 9007199254740992.
    return static_cast<double>(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? 1 : 0;
  } else if constexpr (std::is_floating_point_v<T>) {
    return ArrayCoefficient<C>(static_cast<double>(v));
  } else {
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    bool fits;
    // Unsigned types skip the lower bound, since comparing a uint64 with a negative lo would
    // convert lo to a huge unsigned number and reject every ordinary value.
    if constexpr (std::is_signed_v<T>) fits = v >= lo && v <= hi;
    else fits = v <= static_cast<std::make_unsigned_t<std::int32_t>>(hi);
    if (!fits)
      throw std::overflow_error("value " + std::to_string(v) + " is out of the 32-bit integer range");
    return static_cast<int>(v);
  }
}

// A leaf of a nested sequence as a polynomial; a float or int leaf makes a
// constant with the flavour's default symbol.
template <class P>
P LeafPoly(py::handle item) {
  if (py::isinstance<P>(item)) return item.cast<const P&>();
  PyObject* o = item.ptr();
  if (PyFloat_Check(o)) return ArrayConstant<P>(PyFloat_AsDouble(o));
  // Python's bool is a subclass of int, so it is excluded by hand; True in a list ends in the
  // error below, although a numpy bool array is accepted.
  if (PyLong_Check(o) && !PyBool_Check(o)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    // On overflow v is -1, which would pass the range test, so the flag must be checked as well.
    // The 32-bit limit holds for real flavours too.
    if (overflow != 0 || v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
      throw_cast_error(item, "int");
    return P(static_cast<int>(v));
  }
  throw std::invalid_argument("Cannot cast an element of list to Poly: " + py::str(item).cast<std::string>());
}

[[noreturn]] void RaggedSequence() {
  throw std::invalid_argument(
      "setting an array element with a sequence: the nested sequence has an inhomogeneous shape");
}

[[noreturn]] void TextOperand() {
  throw py::type_error("a string cannot be converted into a polynomial array");
}

constexpr std::size_t kUnknownLength = std::numeric_limits<std::size_t>::max();

// Strings are iterable, and a one-character str yields itself, so without this test it would
// recurse up to the depth limit.
bool IsText(py::handle obj) { return PyUnicode_Check(obj.ptr()) || PyBytes_Check(obj.ptr()); }

// An iterator over obj, or an empty object when obj cannot be iterated.
py::object TryIter(py::handle obj) {
  PyObject* it = PyObject_GetIter(obj.ptr());
  if (!it) {
    PyErr_Clear();
    return py::object();
  }
  return py::reinterpret_steal<py::object>(it);
}

template <class P, class T>
bool TryNumpy(py::handle obj, PolyContainer<P>& out) {
  // The check includes the element type, so ensure does not convert between types.
  if (!py::isinstance<py::array_t<T>>(obj)) return false;
  auto typed = py::array_t<T>::ensure(obj);
  if (!typed) throw py::error_already_set();
  out = ArrayFromNumpy<P, T>(typed);
  return true;
}

// The numpy step: element types tried in a fixed order; the classes are
// disjoint, so at most one matches.
template <class P>
bool NumpyStep(py::handle obj, PolyContainer<P>& out) {
  if (!is_numpy_array(obj)) return false;
  return TryNumpy<P, double>(obj, out) || TryNumpy<P, std::int64_t>(obj, out) || TryNumpy<P, float>(obj, out) ||
         TryNumpy<P, std::uint64_t>(obj, out) || TryNumpy<P, bool>(obj, out) || TryNumpy<P, std::int8_t>(obj, out) ||
         TryNumpy<P, std::int16_t>(obj, out) || TryNumpy<P, std::int32_t>(obj, out) ||
         TryNumpy<P, std::uint8_t>(obj, out) || TryNumpy<P, std::uint16_t>(obj, out) ||
         TryNumpy<P, std::uint32_t>(obj, out);
}

template <class P>
PolyContainer<P> NestedSequence(py::handle obj) {
  if (IsText(obj)) TextOperand();
  std::vector<P> leaves;
  std::vector<std::size_t> shape;
  std::size_t leaf_depth = 0;
  FlattenPythonList<P>(obj, leaves, shape, 0, leaf_depth);
  libkavit::ArrayShape s(shape.begin(), shape.end());
  PolyContainer<P> out = PolyContainer<P>::from_shape(s);
  // Checked before the moves below, which index out by leaf position.
  if (out.size() != leaves.size()) RaggedSequence();
  for (std::size_t k = 0; k < leaves.size(); ++k) out.data()[k] = std::move(leaves[k]);
  return out;
}

template <class P, int D>
bool ViewStep(py::handle obj, PolyContainer<P>& out) {
  if (!py::isinstance<PolyArrayView<P, D>>(obj)) return false;
  out = libkavit::CopyOf(obj.cast<const PolyArrayView<P, D>&>()).values();
  return true;
}

}  // namespace

template <class P, class T>
PolyContainer<P> ArrayFromNumpy(const py::array_t<T>& a) {
  using C = typename P::Coefficient;
  py::buffer_info info = a.request();
  libkavit::ArrayShape shape(info.shape.begin(), info.shape.end());
  PolyContainer<P> out = PolyContainer<P>::from_shape(shape);
  const std::size_t n = out.size();
  if (n == 0) return out;
  const std::size_t dim = shape.size();
  std::vector<std::size_t> counter(dim, 0);
  // A byte pointer, because numpy strides count bytes and may be negative or leave gaps.
  const char* p = static_cast<const char*>(info.ptr);
  for (std::size_t k = 0; k < n; ++k) {
    C c = NumpyCoefficient<C>(*reinterpret_cast<const T*>(p));
    out.data()[k] = P(c);
    // Advances the index like an odometer, last axis fastest. For shape (2, 3) with strides (8,
    // 16), the third element is at byte 32; axis 1 wraps, taking off 2 * 16, and axis 0 adds 8,
    // giving byte 8.
    for (std::size_t i = dim; i-- > 0;) {
      if (++counter[i] < shape[i]) {
        p += info.strides[i];
        break;
      }
      p -= static_cast<std::ptrdiff_t>(shape[i] - 1) * info.strides[i];
      counter[i] = 0;
    }
  }
  return out;
}

template <class P>
void FlattenPythonList(py::handle obj, std::vector<P>& leaves, std::vector<std::size_t>& shape, std::size_t depth,
                       std::size_t& leaf_depth) {
  // Depth starts at 0, so 64 levels pass and the 65th is refused; this also stops a list that
  // contains itself.
  if (depth >= kMaxConvertDepth)
    throw std::invalid_argument("nested sequence is too deep to convert into a polynomial array");
  PyObject* raw_it = PyObject_GetIter(obj.ptr());
  if (!raw_it) throw py::error_already_set();  // the host's error for a non-iterable
  py::object it = py::reinterpret_steal<py::object>(raw_it);
  std::size_t count = 0;
  while (PyObject* raw = PyIter_Next(it.ptr())) {
    py::object item = py::reinterpret_steal<py::object>(raw);
    ++count;
    if (IsText(item)) TextOperand();
    if (py::object sub = TryIter(item)) {
      // The probe only asks whether the item is iterable; the recursive call obtains its own
      // iterator.
      sub = py::object();
      // Zero means no leaf yet, as real leaf depths start at 1. In [1, [2]] the leaf sets 1, so
      // the inner list is refused.
      if (leaf_depth != 0 && leaf_depth <= depth + 1) RaggedSequence();
      FlattenPythonList<P>(item, leaves, shape, depth + 1, leaf_depth);
    } else {
      // The shape test catches deeper sequences that held no leaf, as in [[], 1], where leaf_depth
      // is still 0.
      if (shape.size() > depth + 1 || (leaf_depth != 0 && leaf_depth != depth + 1)) RaggedSequence();
      leaf_depth = depth + 1;
      leaves.push_back(LeafPoly<P>(item));
    }
  }
  // PyIter_Next returns null both at the end and on failure; only the error indicator tells them
  // apart.
  if (PyErr_Occurred()) throw py::error_already_set();
  // Deeper levels may have been recorded first: an entry stays unknown until
  // the first sequence of its depth has been read to its end.
  if (shape.size() <= depth) shape.resize(depth + 1, kUnknownLength);
  // For [[1, 2], [3, 4]] the first inner list makes the shape [unknown, 2], the second is checked
  // against 2, and the outer list then fills in 2.
  if (shape[depth] == kUnknownLength) shape[depth] = count;
  else if (shape[depth] != count) RaggedSequence();
}

template <class P>
PolyContainer<P> ArrayFromPython(py::handle obj) {
  if (py::isinstance<PolyArray<P>>(obj)) return obj.cast<const PolyArray<P>&>().values();
  PolyContainer<P> out;
  // Must precede the sequence step: numpy arrays are iterable too, but their integer scalars are
  // not Python ints and LeafPoly would refuse them.
  if (NumpyStep<P>(obj, out)) return out;
  return NestedSequence<P>(obj);
}

template <class P>
PolyContainer<P> poly_array_from_operand(py::handle obj) {
  PolyContainer<P> out;
  // Copying directly avoids Python iteration, which the deepest view class refuses for more than
  // one axis.
  if (ViewStep<P, 1>(obj, out) || ViewStep<P, 2>(obj, out) || ViewStep<P, 3>(obj, out)) return out;
  return ArrayFromPython<P>(obj);
}

// A new flavour needs a line here and in the header's matching extern list, or its callers will
// not link.
#define CORVANE_ARRAY_CONVERT_INSTANCE(P)                                  \
  template PolyContainer<P> ArrayFromPython<P>(py::handle);                \
  template PolyContainer<P> poly_array_from_operand<P>(py::handle);
CORVANE_ARRAY_CONVERT_INSTANCE(libkavit::BinaryPoly)
CORVANE_ARRAY_CONVERT_INSTANCE(libkavit::BinaryIntPoly)
CORVANE_ARRAY_CONVERT_INSTANCE(libkavit::IsingPoly)
CORVANE_ARRAY_CONVERT_INSTANCE(libkavit::IsingIntPoly)
#undef CORVANE_ARRAY_CONVERT_INSTANCE

}  // namespace corvane::bind
