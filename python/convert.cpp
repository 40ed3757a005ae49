#include "python/convert.hpp"

#include "python/cast_error.hpp"
#include "python/refusal_facts.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace corvane::bind {

namespace {

// The polynomial classes, in registration order; filled while the module loads.
std::vector<PyTypeObject*>& poly_classes() {
  static std::vector<PyTypeObject*> classes;
  return classes;
}

IntegerRead from_long(PyObject* o) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
  if (overflow != 0) return {IntegerRead::kOutOfRange, 0};
  if (v == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return {};
  }
  return {IntegerRead::kInteger, v};
}

bool fits_int32(long long v) noexcept {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}
bool fits_uint32(long long v) noexcept { return v >= 0 && v <= std::numeric_limits<std::uint32_t>::max(); }

}  // namespace

std::optional<std::int32_t> to_int32(const IntegerRead& r) {
  if (r.kind == IntegerRead::kInteger && fits_int32(r.value)) return static_cast<std::int32_t>(r.value);
  return std::nullopt;
}

void remember_poly_class(py::handle cls) {
  poly_classes().push_back(reinterpret_cast<PyTypeObject*>(cls.ptr()));
}

bool is_poly(py::handle obj) noexcept {
  for (PyTypeObject* t : poly_classes())
    if (PyObject_TypeCheck(obj.ptr(), t)) return true;
  return false;
}

bool is_poly_array(py::handle obj) noexcept {
  const char* name = Py_TYPE(obj.ptr())->tp_name;
  return std::strncmp(name, "corvane.", 8) == 0 && std::strstr(name, "PolyArray") != nullptr;
}

bool is_other_module_object(py::handle obj) noexcept {
  return std::strncmp(Py_TYPE(obj.ptr())->tp_name, "corvane.", 8) == 0 && !is_poly(obj);
}

bool is_numpy_array(py::handle obj) noexcept {
  for (PyTypeObject* t = Py_TYPE(obj.ptr()); t != nullptr; t = t->tp_base)
    if (std::strcmp(t->tp_name, "numpy.ndarray") == 0) return true;
  return false;
}

IntegerRead read_integer(py::handle obj, bool numbers) {
  PyObject* o = obj.ptr();
  if (o == nullptr) return {};
  if (PyLong_Check(o)) return from_long(o);
  if (PyFloat_Check(o) || is_numpy_array(obj)) return {};
  PyNumberMethods* nb = Py_TYPE(o)->tp_as_number;
  // A polynomial's __index__ truncates its value; it is read below through
  // __float__ like any other number, so that only an integral value passes.
  if (nb != nullptr && nb->nb_index != nullptr && !is_poly(obj)) {
    PyObject* i = PyNumber_Index(o);
    if (i == nullptr) {
      PyErr_Clear();
      return {};
    }
    auto owned = py::reinterpret_steal<py::object>(i);
    return from_long(i);
  }
  if (!numbers || nb == nullptr || nb->nb_float == nullptr) return {};
  double d = PyFloat_AsDouble(o);
  if (d == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return {};
  }
  if (std::isnan(d)) return {IntegerRead::kNaN, 0};
  if (std::isinf(d)) return {IntegerRead::kInfinite, 0};
  if (d != std::trunc(d)) return {};
  if (std::fabs(d) >= 9.0e18) return {IntegerRead::kOutOfRange, 0};
  return {IntegerRead::kInteger, static_cast<long long>(d)};
}

std::optional<std::int32_t> int_coefficient(py::handle obj) { return to_int32(read_integer(obj, true)); }

std::optional<double> real_coefficient(py::handle obj) {
  PyObject* o = obj.ptr();
  if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
  double d = PyFloat_AsDouble(o);
  if (d == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return d;
}

std::string short_repr(py::handle obj) {
  std::string text;
  PyObject* r = PyObject_Repr(obj.ptr());
  PyObject* bytes = r ? PyUnicode_AsEncodedString(r, "utf-8", "backslashreplace") : nullptr;
  Py_XDECREF(r);
  if (bytes != nullptr) {
    text.assign(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
  } else {
    if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) throw py::error_already_set();
    PyErr_Clear();
    text = std::string("<") + Py_TYPE(obj.ptr())->tp_name + " object>";
  }
  if (text.size() > 80) {
    // Cut between characters: the text must stay valid UTF-8.
    std::size_t end = 77;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text = text.substr(0, end) + "...";
  }
  return text;
}

void throw_value_cast_error_facts(py::handle obj, const char* what, const std::string& facts) {
  throw py::cast_error(std::string(kCastErrorText) + ": " + what + " " + short_repr(obj) + " " + facts);
}

void throw_value_cast_error(py::handle obj, const char* what, const char* expected) {
  throw_value_cast_error_facts(obj, what, std::string("is not ") + expected);
}

static std::string class_name(bool binary, bool integer) {
  return std::string(binary ? "Binary" : "Ising") + (integer ? "IntPoly" : "Poly");
}

// The facts of a coefficient refusal that say what to change, or "" when
// there is nothing to add to the operand's value and type (None, text, a
// fraction for an integer class, ...).
static std::string term_cast_facts(py::handle obj, PolyKind target) {
  const std::string target_name = class_name(target.binary, target.integer);
  if (is_poly(obj)) {
    // A constant polynomial is read by its value; only one with variables
    // has a kind that matters here.
    if (PyFloat_AsDouble(obj.ptr()) != -1.0 || !PyErr_Occurred()) return "";
    PyErr_Clear();
    // The name of the module's class (a subclass's base), which tells the kind.
    std::string type;
    for (PyTypeObject* t : poly_classes())
      if (PyObject_TypeCheck(obj.ptr(), t)) type = py::handle(reinterpret_cast<PyObject*>(t)).attr("__name__").cast<std::string>();
    const bool binary = type.rfind("Binary", 0) == 0;
    if (binary != target.binary) {
      return with_article(type) + " cannot be combined with " + with_article(target_name) + "; convert it with " +
             (target.binary ? "to_Binary()" : "to_Ising()");
    }
    std::string text = with_article(type) + " with variables cannot be read as one term of " + with_article(target_name);
    // An integer polynomial becomes its real twin by a real product.
    if (!target.integer) text += "; make it " + with_article(target_name) + " with p * 1.0";
    return text;
  }
  const IntegerRead r = read_integer(obj, false);
  if (!(r.kind == IntegerRead::kOutOfRange || (r.kind == IntegerRead::kInteger && !fits_int32(r.value)))) return "";
  std::string text = short_repr(obj) + " is not an int in -2147483648..2147483647";
  if (target.integer) return text;
  PyObject* f = PyNumber_Float(obj.ptr());
  if (f == nullptr) {
    if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) throw py::error_already_set();
    PyErr_Clear();
    return text + " and too large for a float";
  }
  const auto held = py::reinterpret_steal<py::object>(f);
  return text + "; write it as a float, such as " + short_repr(held) + ", for a real coefficient";
}

// What any refused coefficient is, by value and type, and what the class
// needed: "2.5 (numpy.float32) is not an int, as the coefficients of a
// BinaryIntPoly are", "None (NoneType) is not a number".
static std::string operand_facts(py::handle obj, PolyKind target) {
  std::string text = short_repr(obj) + " (" + Py_TYPE(obj.ptr())->tp_name + ") is not ";
  if (!target.integer) return text + "a real number";
  if (PyNumber_Check(obj.ptr()) != 1) return text + "a number";
  return text + "an int, as the coefficients of " + with_article(class_name(target.binary, target.integer)) + " are";
}

void throw_term_cast_error(py::handle obj, PolyKind target) {
  std::string facts = term_cast_facts(obj, target);
  if (facts.empty()) facts = operand_facts(obj, target);
  throw std::runtime_error(std::string(kTermCastError) + ": " + facts);
}

void throw_cast_error(py::handle obj, const char* cpp_type) {
  throw py::cast_error("Unable to cast Python instance of type " + py::str(py::type::handle_of(obj)).cast<std::string>() +
                       " to C++ type '" + cpp_type + "'");
}

std::uint32_t index_from_python(py::handle obj) {
  if (!is_poly(obj)) {
    IntegerRead r = read_integer(obj, true);
    if (r.kind == IntegerRead::kInteger && fits_uint32(r.value)) return static_cast<std::uint32_t>(r.value);
  }
  throw_value_cast_error(obj, "variable index", "an int in 0..4294967295");
}

std::int32_t int32_from_python(py::handle obj) {
  if (!is_poly(obj)) {
    if (auto v = to_int32(read_integer(obj, true))) return *v;
  }
  throw_value_cast_error(obj, "value", "an int in -2147483648..2147483647");
}

}  // namespace corvane::bind

namespace pybind11::detail {

bool type_caster<corvane::bind::Int32>::load(handle src, bool convert) {
  using corvane::bind::IntegerRead;
  if (!src || corvane::bind::is_poly(src) || corvane::bind::is_numpy_array(src)) return false;
  IntegerRead r = corvane::bind::read_integer(src, convert);
  if (r.kind == IntegerRead::kNotInteger) return false;
  if (r.kind == IntegerRead::kInteger && corvane::bind::fits_int32(r.value)) {
    value.value = static_cast<std::int32_t>(r.value);
    return true;
  }
  // Out of range (or NaN/infinite): match nothing, so that a later overload
  // taking a float, in either pass, still gets the value; with no such
  // overload the call fails as for any argument of the wrong type.
  return false;
}

bool type_caster<corvane::bind::Index>::load(handle src, bool convert) {
  using corvane::bind::IntegerRead;
  if (!src || corvane::bind::is_poly(src) || corvane::bind::is_numpy_array(src)) return false;
  IntegerRead r = corvane::bind::read_integer(src, convert);
  if (r.kind != IntegerRead::kInteger || !corvane::bind::fits_uint32(r.value)) return false;
  value.value = static_cast<std::uint32_t>(r.value);
  return true;
}

}  // namespace pybind11::detail
