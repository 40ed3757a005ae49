/*
 * Turns Python objects into the numbers, indices and rows that the matrix bindings work with. The
 * casters answer a mismatch with false, so overload resolution can move on, while the readers of
 * items and rows throw.
 */
#include "python/bind_matrix_args.hpp"

namespace corvane::bind {

// Runs the size caster by hand, because an item inside a key tuple gets no argument conversion of
// its own; an index of -1 ends in the cast error.
std::size_t cell_index_from_python(py::handle obj) {
  py::detail::make_caster<MatrixSize> caster;
  if (!caster.load(obj, true)) throw_cast_error(obj, "unsigned long");
  return static_cast<MatrixSize&>(caster).value;
}

double sequence_item_as_double(py::handle seq, std::size_t p) {
  py::object item = detail::sequence_item(seq, static_cast<Py_ssize_t>(p));
  return py::cast<double>(item);
}

SequenceRows::Row SequenceRows::row(std::size_t k) const {
  py::object item = detail::sequence_item(seq, static_cast<Py_ssize_t>(k));
  if (!PySequence_Check(item.ptr()))
    throw py::type_error(std::string("Object of type '") + Py_TYPE(item.ptr())->tp_name +
                         "' is not an instance of 'sequence'");
  // The length is taken while item still holds the row, since the next line moves it away.
  auto length = static_cast<std::size_t>(detail::sequence_size(item));
  return Row{std::move(item), length};
}

}  // namespace corvane::bind

namespace pybind11::detail {

namespace {
// The integer value of an int or of an object with __index__ (polynomials and
// arrays excluded); false for anything else and for values beyond 64 bits.
bool integer_of(handle src, long long& out) {
  if (!src || corvane::bind::is_poly(src) || corvane::bind::is_numpy_array(src)) return false;
  corvane::bind::IntegerRead r = corvane::bind::read_integer(src, false);
  out = r.value;
  return r.kind == corvane::bind::IntegerRead::kInteger;
}
}  // namespace

bool type_caster<corvane::bind::MatrixInt>::load(handle src, bool) {
  long long v = 0;
  // 2147483648 survives the 64-bit read but fails the upper bound here.
  if (!integer_of(src, v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
  value.value = static_cast<int>(v);
  return true;
}

bool type_caster<corvane::bind::MatrixFloat>::load(handle src, bool convert) {
  if (!src) return false;
  if (!PyFloat_Check(src.ptr())) {
    if (!convert || corvane::bind::is_poly(src) || corvane::bind::is_numpy_array(src)) return false;
  }
  double v = PyFloat_AsDouble(src.ptr());
  // -1.0 is also a valid value, so only a pending error marks failure; it is cleared so that it
  // cannot leak into the next overload.
  if (v == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  value.value = v;
  return true;
}

bool type_caster<corvane::bind::MatrixSize>::load(handle src, bool) {
  long long v = 0;
  if (!integer_of(src, v) || v < 0) return false;
  value.value = static_cast<std::size_t>(v);
  return true;
}

}  // namespace pybind11::detail
