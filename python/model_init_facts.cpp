#include "python/model_init_facts.hpp"

#include <pybind11/numpy.h>

#include <cctype>
#include <cmath>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/constraint.hpp"
#include "core/constraint_term.hpp"
#include "core/matrix.hpp"
#include "core/model.hpp"
#include "core/poly.hpp"
#include "core/quadratize_state.hpp"
#include "python/bind_constraint_types.hpp"
#include "python/convert.hpp"
#include "python/fast_calls.hpp"
#include "python/refusal_facts.hpp"

namespace corvane::bind {
namespace {

using libkavit::Binary;
using libkavit::Ising;

constexpr const char* kIncompatible = "__init__(): incompatible constructor arguments";
constexpr const char* kSolveIncompatible = "solve(): incompatible function arguments";

// The classes of one variable kind and coefficient type.
struct Family {
  bool binary;
  bool integer;
  bool operator==(const Family&) const = default;
};

template <class V, class C>
constexpr Family kFamily{std::is_same_v<V, Binary>, std::is_same_v<C, int>};

// What an argument of the module's own input classes is.
struct Input {
  Family family;
  std::string class_name;
  bool constraint_like = false;         // a constraint or a term: what a list of constraints holds
  std::optional<double> weight;  // the multiplier of a real term
  bool matrix = false;
};

template <class T>
std::optional<std::string> ClassOf(py::handle obj) {
  if (!py::isinstance<T>(obj)) return std::nullopt;
  return py::type::of<T>().attr("__name__").template cast<std::string>();
}

template <class V, class C>
std::optional<Input> InputOf(py::handle obj) {
  constexpr Family f = kFamily<V, C>;
  if (auto n = ClassOf<libkavit::Poly<V, C>>(obj)) return Input{f, *n};
  if (auto n = ClassOf<libkavit::CoefficientMatrix<V, C>>(obj)) return Input{f, *n, false, std::nullopt, true};
  if (auto n = ClassOf<libkavit::ConstraintList<V, C>>(obj)) return Input{f, *n};
  if (auto n = ClassOf<libkavit::Constraint<V, C>>(obj)) return Input{f, *n, true};
  if (auto n = ClassOf<cons::TermHandle<V, C>>(obj)) {
    Input in{f, *n, true};
    if constexpr (!f.integer) in.weight = obj.cast<cons::TermHandle<V, C>&>().get().second;
    return in;
  }
  if (auto n = ClassOf<cons::TermRefHandle<V, C>>(obj)) {
    Input in{f, *n, true};
    if constexpr (!f.integer) in.weight = obj.cast<cons::TermRefHandle<V, C>&>().ref().second;
    return in;
  }
  return std::nullopt;
}

std::optional<Input> AnyInput(py::handle obj) {
  if (auto in = InputOf<Binary, double>(obj)) return in;
  if (auto in = InputOf<Binary, int>(obj)) return in;
  if (auto in = InputOf<Ising, double>(obj)) return in;
  return InputOf<Ising, int>(obj);
}

template <class V, class C>
std::pair<std::string, std::string> NamesOf() {
  return {bound_name<libkavit::QuadraticModel<V, C>>(), bound_name<libkavit::ConstraintList<V, C>>()};
}

// The model class of a family and its constraint list class.
std::pair<std::string, std::string> Names(Family f) {
  if (f.binary) return f.integer ? NamesOf<Binary, int>() : NamesOf<Binary, double>();
  return f.integer ? NamesOf<Ising, int>() : NamesOf<Ising, double>();
}

// The matrix class of a family.
std::string MatrixName(Family f) {
  using libkavit::CoefficientMatrix;
  if (f.binary) {
    return f.integer ? bound_name<CoefficientMatrix<Binary, int>>() : bound_name<CoefficientMatrix<Binary, double>>();
  }
  return f.integer ? bound_name<CoefficientMatrix<Ising, int>>() : bound_name<CoefficientMatrix<Ising, double>>();
}

// The real family of the same variable kind.
constexpr Family RealTwin(Family f) { return {f.binary, false}; }


// Whether a model of family `target` takes inputs of family f: a real model
// takes the integer inputs of its kind too.
bool Takes(Family target, Family f) { return target.integer ? f == target : f.binary == target.binary; }

bool IsInt32(double w) { return std::trunc(w) == w && w >= -2147483648.0 && w <= 2147483647.0; }

// The line for a Python list or tuple given where a constraint list goes:
// how to write one, in the family of its elements when they share one (a
// real and an integer constraint of one kind make a real list).
std::string ListFact(const std::string& label, py::handle seq, Family target) {
  std::optional<Family> family;
  bool known = true;
  const py::sequence items = py::reinterpret_borrow<py::sequence>(seq);
  for (const py::handle item : items) {
    const std::optional<Input> in = AnyInput(item);
    if (!in || !in->constraint_like) {
      known = false;
      break;
    }
    if (!family) family = in->family;
    else if (family->binary != in->family.binary) known = false;
    else if (*family != in->family) family->integer = false;
  }
  const Family f = known && family ? *family : target;
  const std::string model = Names(Takes(target, f) ? target : f).first;
  return label + " is a Python " + Py_TYPE(seq.ptr())->tp_name + "; a list of constraints is written " +
         Names(f).second + "() + c1 + c2 + ..., which " + model + " takes.";
}

// A Python list or tuple of non-empty lists or tuples of plain numbers: rows
// of a matrix. Whether any of them needs a real matrix (a float, or an int
// past 32 bits, which an integer matrix refuses) is `real`.
bool AreRows(py::handle seq, bool& real) {
  const py::sequence rows = py::reinterpret_borrow<py::sequence>(seq);
  if (rows.size() == 0) return false;
  real = false;
  for (const py::handle row : rows) {
    if ((!PyList_Check(row.ptr()) && !PyTuple_Check(row.ptr())) || py::len(row) == 0) return false;
    for (const py::handle item : py::reinterpret_borrow<py::sequence>(row)) {
      if (PyNumber_Check(item.ptr()) != 1 || is_poly(item) || is_other_module_object(item) || is_numpy_array(item))
        return false;
      real = real || PyFloat_Check(item.ptr()) || !int_coefficient(item).has_value();
    }
  }
  return true;
}

// The matrix class that takes data given in a matrix's place: the model's
// own, or its real twin for real data given to an integer model (an integer
// matrix would truncate the values).
Family MatrixFamilyFor(Family target, bool real_data) { return real_data ? RealTwin(target) : target; }

// Whether an array's cells need a real matrix: real ones, and integers past
// 32 bits, which an integer matrix refuses.
bool IsRealArray(py::handle obj) {
  const py::array a = py::reinterpret_borrow<py::array>(obj);
  const char kind = a.dtype().kind();
  if (kind == 'f' || kind == 'c') return true;
  if ((kind != 'i' && kind != 'u') || a.dtype().itemsize() < 4 || a.size() == 0) return false;
  return !int_coefficient(a.attr("min")()).has_value() || !int_coefficient(a.attr("max")()).has_value();
}

// Data given in a matrix's place: a two-dimensional numpy array or rows as
// Python lists, as the refusal names it ("a numpy array") and as the way out
// writes it ("array"), and whether it needs a real matrix.
struct MatrixData {
  std::string what, held;
  bool real;
};

std::optional<MatrixData> MatrixDataOf(py::handle obj) {
  if (is_numpy_array(obj)) {
    // Only a two-dimensional array is a matrix's rows.
    if (py::reinterpret_borrow<py::array>(obj).ndim() != 2) return std::nullopt;
    return MatrixData{"a numpy array", "array", IsRealArray(obj)};
  }
  bool real = false;
  if ((PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr())) && AreRows(obj, real))
    return MatrixData{"a Python list of rows", "rows", real};
  return std::nullopt;
}

// The line for data given where a matrix goes: the matrices that take it
// (written as calls on the data) and the call that takes those.
std::string MatrixDataFact(const std::string& label, const MatrixData& data, const std::string& matrices,
                           const std::string& taker) {
  return label + " is " + data.what + "; wrap it in the matrix class: " + matrices + ", which " + taker +
         " takes (it keeps the upper triangle, diagonal included, and never reads below it).";
}

// The names of QuadratizationMethod and the member a text names (any case),
// or "".
std::string MethodNamed(const std::string& text, std::string& names) {
  const py::dict members = py::type::of(py::cast(libkavit::QuadratizationMethod::DEFAULT)).attr("__members__");
  std::string found;
  for (const auto& [key, value] : members) {
    const std::string name = py::str(key).cast<std::string>();
    names += (names.empty() ? "" : ", ") + std::string("QuadratizationMethod.") + name;
    bool same = name.size() == text.size();
    for (std::size_t i = 0; same && i < name.size(); ++i)
      same = std::toupper(static_cast<unsigned char>(text[i])) == name[i];
    if (same && found.empty()) found = name;
  }
  return found;
}

// The line for a `method` that is no QuadratizationMethod: given by name, or
// a text that names a member in any other place; "" otherwise.
std::string MethodFact(const std::string& label, py::handle obj, bool by_name) {
  if (py::isinstance<libkavit::QuadratizationMethod>(obj)) return "";
  std::string names;
  const std::string member = PyUnicode_Check(obj.ptr()) ? MethodNamed(py::str(obj).cast<std::string>(), names) : "";
  if (!by_name && member.empty()) return "";
  if (names.empty()) MethodNamed("", names);
  std::string text = label + " is " + short_repr(obj) + " (" + Py_TYPE(obj.ptr())->tp_name +
                     "); method is a QuadratizationMethod";
  return text + (member.empty() ? ", one of " + names : ": QuadratizationMethod." + member) + ".";
}

// The line for a constant that no overload with the matrix takes, or "".
// `matrix` is the family of the matrix it goes with and `held` how the way
// out names that matrix ("matrix", "array", "rows"). A polynomial or an
// array in the constant's place is left to the refusal's own text.
std::string ConstantFact(const std::string& label, py::handle obj, Family target, Family matrix,
                         const std::string& held) {
  if (is_poly(obj) || is_numpy_array(obj)) return "";
  const Family model = Takes(target, matrix) ? target : matrix;
  // A real model takes a real constant with a real matrix only.
  const bool integral = model.integer || matrix.integer;
  const std::optional<double> real = real_coefficient(obj);
  if (integral ? int_coefficient(obj).has_value() : real.has_value()) return "";
  std::string text = label + ", the constant, is " + short_repr(obj);
  const IntegerRead exact = read_integer(obj, false);
  if (exact.kind == IntegerRead::kOutOfRange || exact.kind == IntegerRead::kInteger) {
    text += ", which does not fit a 32-bit integer";
  } else if (real && !std::isfinite(*real)) {
    return text + ": no model takes a constant that is not finite.";
  } else {
    text += std::string(" (") + Py_TYPE(obj.ptr())->tp_name + "), " + (real ? "not an int" : "not a number");
  }
  text += ": the constant of " + with_article(Names(model).first);
  if (!integral) return text + " is a real number.";
  if (!model.integer) text += " with " + with_article(MatrixName(matrix));
  text += " is an int in -2147483648..2147483647";
  if (!real) return text + ".";
  return text + "; " + Names(RealTwin(model)).first + "(" + MatrixName(RealTwin(model)) + "(" + held + "), " +
         short_repr(obj) + ") takes it.";
}

// An argument of a call no overload took: how the message names it, its
// keyword ("" for a positional one) or position after the receiver, and its
// value.
struct Given {
  std::string label, name;
  py::handle obj;
  Py_ssize_t position;

  // Whether it stands where the parameter `keyword`, at `at`, goes.
  bool In(const char* keyword, Py_ssize_t at) const { return name.empty() ? position == at : name == keyword; }
};

// The arguments of a vectorcall after the receiver (args[0]).
std::vector<Given> GivenArguments(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::vector<Given> given;
  for (Py_ssize_t i = 1; i < nargs; ++i) given.push_back({"Argument " + std::to_string(i), "", args[i], i});
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    const std::string name = py::str(PyTuple_GET_ITEM(kwnames, k)).cast<std::string>();
    given.push_back({"Argument " + name + "=", name, args[nargs + k], 0});
  }
  return given;
}

// One line per argument that explains the refusal, or "".
std::string Facts(Family target, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const std::vector<Given> given = GivenArguments(args, nargs, kwnames);
  // The argument in the matrix's place: its family, and how the way out of a
  // constant names it.
  std::optional<Family> matrix;
  std::optional<MatrixData> data;
  std::string held = "matrix";
  for (const Given& g : given) {
    if (!g.In("matrix", 1)) continue;
    if ((data = MatrixDataOf(g.obj))) {
      matrix = MatrixFamilyFor(target, data->real);
      held = data->held;
    } else if (const std::optional<Input> in = AnyInput(g.obj); in && in->matrix) {
      matrix = in->family;
    }
  }
  std::string out;
  for (const Given& g : given) {
    const std::string& label = g.label;
    const py::handle obj = g.obj;
    if (const std::string m = MethodFact(label, obj, g.name == "method"); !m.empty()) {
      out += "\n" + m;
      continue;
    }
    if (g.In("matrix", 1) && data) {
      out += "\n" + MatrixDataFact(label, *data, MatrixName(*matrix) + "(" + held + ")",
                                    Names(Takes(target, *matrix) ? target : *matrix).first);
      continue;
    }
    if (PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr())) {
      out += "\n" + ListFact(label, obj, target);
      continue;
    }
    const std::optional<Input> in = AnyInput(obj);
    if (!in) {
      if (matrix && g.In("constant", 2)) {
        if (const std::string c = ConstantFact(label, obj, target, *matrix, held); !c.empty()) out += "\n" + c;
      }
      continue;
    }
    if (Takes(target, in->family)) continue;
    if (in->weight && !std::isfinite(*in->weight)) {
      // No model takes it, so there is no class to send the user to.
      out += "\n" + label + " is " + with_article(in->class_name) + " whose weight is " +
             py::repr(py::float_(*in->weight)).cast<std::string>() +
             ": no model takes a weight that is not finite.";
      continue;
    }
    std::string why;
    if (in->family.binary != target.binary) {
      why = in->family.binary ? "over binary variables" : "over spin variables";
    } else if (in->weight && !IsInt32(*in->weight)) {
      why = "made real by its weight " + py::repr(py::float_(*in->weight)).cast<std::string>() +
            " (a weight that is not an int in -2147483648..2147483647 makes a term real)";
    } else {
      why = "of real coefficients";
    }
    out += "\n" + label + " is " + with_article(in->class_name) + ", " + why + ": " + Names(in->family).first +
           " takes it.";
  }
  return out;
}

template <bool kBinary, bool kInteger>
PyObject* InitEntry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* r = fast::dispatcher(self, args, nargs, kwnames);
  if (r == nullptr && PyErr_ExceptionMatches(PyExc_TypeError))
    add_refusal_facts(kIncompatible, [&] { return Facts({kBinary, kInteger}, args, nargs, kwnames); });
  return r;
}

// The lines for a solve, a Solver's or a client's, that no overload took:
// data in the matrix's place gets the matrices of both variable kinds that
// hold it, as every such solve takes the four matrix classes. They are real
// for real data, or for a constant that is no 32-bit int, since an integer
// matrix comes with an int constant only.
std::string SolveFacts(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::optional<Given> matrix;
  std::optional<MatrixData> data;
  bool real_constant = false;
  for (const Given& g : GivenArguments(args, nargs, kwnames)) {
    if (g.In("matrix", 1) && (data = MatrixDataOf(g.obj))) matrix = g;
    else if (g.In("constant", 2)) real_constant = !int_coefficient(g.obj) && real_coefficient(g.obj);
  }
  if (!data) return "";
  const bool integer = !data->real && !real_constant;
  const std::string call = py::type::handle_of(args[0]).attr("__name__").cast<std::string>() + ".solve";
  const std::string held = "(" + data->held + ")";
  return "\n" + MatrixDataFact(matrix->label, *data,
                               MatrixName({true, integer}) + held + " over binary variables or " +
                                   MatrixName({false, integer}) + held + " over spin variables",
                               call);
}

PyObject* SolveEntry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* r = fast::dispatcher(self, args, nargs, kwnames);
  // args[0] is the receiver of a call through an instance.
  if (r == nullptr && nargs >= 1 && PyErr_ExceptionMatches(PyExc_TypeError))
    add_refusal_facts(kSolveIncompatible, [&] { return SolveFacts(args, nargs, kwnames); });
  return r;
}

template <class V, class C>
void Install() {
  constexpr Family f = kFamily<V, C>;
  fast::install(py::type::of<libkavit::QuadraticModel<V, C>>(), "__init__", &InitEntry<f.binary, f.integer>);
}

}  // namespace

void add_model_constructor_facts(py::module_&) {
  Install<Binary, double>();
  Install<Binary, int>();
  Install<Ising, double>();
  Install<Ising, int>();
}

void add_solve_facts(py::handle cls) { fast::install(cls, "solve", &SolveEntry); }

}  // namespace corvane::bind
