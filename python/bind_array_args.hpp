// Arguments of the polynomial array classes read from Python: index keys,
// lists of axes or extents, and unsigned axis numbers.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core/poly_array_index.hpp"
#include "python/convert.hpp"

namespace corvane::bind {

// An unsigned axis argument ("int"): an integer of 0 or more, never a float
// or one of our polynomials; a negative value matches nothing.
struct AxisArg {
  std::uint64_t value = 0;
  AxisArg() = default;
  AxisArg(std::uint64_t v) : value(v) {}
};

// A list argument ("List[int]") of signed 32-bit integers: a list or a tuple
// only, so that an array or a view is never read as one.
struct IntList {
  std::vector<int> items;
};

// The receiver of a method with its Python object, for results that must
// keep the receiver alive. (Keep-alive attached as a call policy cannot be used
// on these overloaded names: the binding library runs the policy even for an
// overload whose arguments did not load.)
template <class R>
struct SelfArg {
  R* value = nullptr;
  py::handle object;
  R& operator*() const noexcept { return *value; }
  R* operator->() const noexcept { return value; }
};

// The result, tied to the receiver's Python object so that the receiver
// lives at least as long: for results that point into the receiver's value.
inline py::object KeepAlive(py::object result, py::handle receiver) {
  py::detail::keep_alive_impl(result, receiver);
  return result;
}

// The receiver as a result of the array classes may hold it: itself, or None
// for a receiver that the garbage collector tracks (an instance of a Python
// subclass). Such a receiver can refer to the result through its attributes,
// and a hold that the collector cannot see (the binding library's tie, a
// reference inside a value) would keep that pair alive for ever. These
// results share the elements' storage and need nothing else of the receiver.
inline py::object HeldReceiver(py::handle receiver) {
  if (PyObject_IS_GC(receiver.ptr())) return py::none();
  return py::reinterpret_borrow<py::object>(receiver);
}

// The result of an array operation (a view, an element or an iterator over
// the storage it shares), tied to HeldReceiver(receiver).
inline py::object TieToReceiver(py::object result, py::handle receiver) {
  return KeepAlive(std::move(result), HeldReceiver(receiver));
}

namespace array {

// An int item as a signed 32-bit value, or nothing.
inline bool ReadInt32(py::handle obj, int& out) {
  if (is_poly(obj)) return false;
  IntegerRead r = read_integer(obj, false);
  if (r.kind != IntegerRead::kInteger || r.value < std::numeric_limits<std::int32_t>::min() ||
      r.value > std::numeric_limits<std::int32_t>::max())
    return false;
  out = static_cast<int>(r.value);
  return true;
}

// The items of a tuple (positional arguments, or a tuple of axes) as signed
// 32-bit integers; the first item that is none raises the cast error.
inline std::vector<int> ArgsToVector(const py::tuple& t) {
  std::vector<int> out;
  out.reserve(t.size());
  for (py::handle item : t) {
    int v = 0;
    if (!ReadInt32(item, v)) throw_cast_error(item, "int");
    out.push_back(v);
  }
  return out;
}

// A size item: an integer or any object with __index__. Unlike operands, a
// numpy array qualifies here when it has an integer value (a zero-dimensional
// integer array), as numpy's own sizes do.
inline IntegerRead ReadSize(py::handle item) {
  if (is_poly(item)) return {};
  if (!is_numpy_array(item)) return read_integer(item, false);
  PyObject* index = PyNumber_Index(item.ptr());
  if (index == nullptr) {
    PyErr_Clear();
    return {};
  }
  return read_integer(py::reinterpret_steal<py::object>(index), false);
}

// A shape given by items that must be integers from 0 to 2^64 - 1.
inline libkavit::ArrayShape ShapeFromItems(const py::tuple& t) {
  libkavit::ArrayShape shape;
  for (py::handle item : t) {
    IntegerRead r = ReadSize(item);
    if (r.kind != IntegerRead::kInteger || r.value < 0) throw_cast_error(item, "unsigned long");
    shape.push_back(static_cast<std::size_t>(r.value));
  }
  return shape;
}

inline libkavit::KeyBound ReadBound(py::handle obj) {
  using K = libkavit::KeyBound::Kind;
  if (obj.is_none()) return {K::kAbsent, 0};
  int v = 0;
  if (!ReadInt32(obj, v)) return {K::kInvalid, 0};
  return {K::kValue, v};
}

// One item of an index key. Items are read without raising: one that does
// not convert is kept as invalid, and the parser reports it in its turn.
inline libkavit::KeyItem ReadKeyItem(py::handle obj) {
  using libkavit::KeyItem;
  if (obj.is_none()) return KeyItem::NewAxis();
  if (obj.ptr() == Py_Ellipsis) return KeyItem::Ellipsis();
  if (Py_TYPE(obj.ptr()) == &PySlice_Type) {
    auto* s = reinterpret_cast<PySliceObject*>(obj.ptr());
    return KeyItem::Slice(ReadBound(s->start), ReadBound(s->stop), ReadBound(s->step));
  }
  int v = 0;
  if (ReadInt32(obj, v)) return KeyItem::Integer(v);
  return KeyItem::Invalid();
}

// A key as its list of items: a tuple's items, or the key itself.
inline std::vector<libkavit::KeyItem> KeyItems(py::handle key, bool is_tuple) {
  std::vector<libkavit::KeyItem> items;
  if (is_tuple) {
    auto t = py::reinterpret_borrow<py::tuple>(key);
    items.reserve(t.size());
    for (py::handle item : t) items.push_back(ReadKeyItem(item));
  } else {
    items.push_back(ReadKeyItem(key));
  }
  return items;
}

}  // namespace array
}  // namespace corvane::bind

namespace pybind11::detail {

template <>
struct type_caster<corvane::bind::AxisArg> {
  PYBIND11_TYPE_CASTER(corvane::bind::AxisArg, const_name("int"));
  bool load(handle src, bool) {
    using corvane::bind::IntegerRead;
    if (!src || corvane::bind::is_poly(src)) return false;
    IntegerRead r = corvane::bind::read_integer(src, false);
    if (r.kind != IntegerRead::kInteger || r.value < 0) return false;
    value.value = static_cast<std::uint64_t>(r.value);
    return true;
  }
  static handle cast(corvane::bind::AxisArg v, return_value_policy, handle) {
    return PyLong_FromUnsignedLongLong(v.value);
  }
};

template <>
struct type_caster<corvane::bind::IntList> {
  PYBIND11_TYPE_CASTER(corvane::bind::IntList, const_name("List[int]"));
  bool load(handle src, bool) {
    if (!src || !(PyList_Check(src.ptr()) || PyTuple_Check(src.ptr()))) return false;
    auto seq = reinterpret_borrow<sequence>(src);
    value.items.clear();
    value.items.reserve(seq.size());
    // Each item held while it is read: a list subclass's __getitem__ may
    // make it afresh, and its __index__ may change the list.
    for (object item : seq) {
      int v = 0;
      if (!corvane::bind::array::ReadInt32(item, v)) return false;
      value.items.push_back(v);
    }
    return true;
  }
  static handle cast(const corvane::bind::IntList& v, return_value_policy, handle) {
    list out;
    for (int x : v.items) out.append(x);
    return out.release();
  }
};

template <class R>
struct type_caster<corvane::bind::SelfArg<R>> {
  PYBIND11_TYPE_CASTER(corvane::bind::SelfArg<R>, make_caster<R>::name);
  bool load(handle src, bool convert) {
    make_caster<R> inner;
    if (!inner.load(src, convert)) return false;
    value.value = &cast_op<R&>(inner);
    value.object = src;
    return true;
  }
  static handle cast(const corvane::bind::SelfArg<R>& v, return_value_policy, handle) {
    return v.object.inc_ref();
  }
};

}  // namespace pybind11::detail
