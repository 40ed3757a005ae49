#include "python/model_init_facts.hpp"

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
#include "python/bind_constraint_types.hpp"
#include "python/fast_calls.hpp"

namespace corvane::bind {
namespace {

using libkavit::Binary;
using libkavit::Ising;

constexpr const char* kIncompatible = "__init__(): incompatible constructor arguments";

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
  if (auto n = ClassOf<libkavit::CoefficientMatrix<V, C>>(obj)) return Input{f, *n};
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

template <class T>
std::string NameOf() {
  return py::type::of<T>().attr("__name__").template cast<std::string>();
}

template <class V, class C>
std::pair<std::string, std::string> NamesOf() {
  return {NameOf<libkavit::QuadraticModel<V, C>>(), NameOf<libkavit::ConstraintList<V, C>>()};
}

// The model class of a family and its constraint list class.
std::pair<std::string, std::string> Names(Family f) {
  if (f.binary) return f.integer ? NamesOf<Binary, int>() : NamesOf<Binary, double>();
  return f.integer ? NamesOf<Ising, int>() : NamesOf<Ising, double>();
}

std::string WithArticle(const std::string& name) { return (name[0] == 'I' ? "an " : "a ") + name; }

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

// One line per argument that explains the refusal, or "".
std::string Facts(Family target, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::vector<std::pair<std::string, py::handle>> given;
  for (Py_ssize_t i = 1; i < nargs; ++i) given.emplace_back("Argument " + std::to_string(i), args[i]);
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k)
    given.emplace_back("Argument " + py::str(PyTuple_GET_ITEM(kwnames, k)).cast<std::string>() + "=", args[nargs + k]);
  std::string out;
  for (const auto& [label, obj] : given) {
    if (PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr())) {
      out += "\n" + ListFact(label, obj, target);
      continue;
    }
    const std::optional<Input> in = AnyInput(obj);
    if (!in) continue;
    if (Takes(target, in->family)) continue;
    std::string why;
    if (in->family.binary != target.binary) {
      why = in->family.binary ? "over binary variables" : "over spin variables";
    } else if (in->weight && !IsInt32(*in->weight)) {
      why = "made real by its weight " + py::repr(py::float_(*in->weight)).cast<std::string>() +
            " (a weight that is not an int in -2147483648..2147483647 makes a term real)";
    } else {
      why = "of real coefficients";
    }
    out += "\n" + label + " is " + WithArticle(in->class_name) + ", " + why + ": " + Names(in->family).first +
           " takes it.";
  }
  return out;
}

// The pending TypeError of a refused call, with the facts after its text.
void AddFacts(Family target, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  py::error_already_set refused;
  std::string text;
  std::string facts;
  try {
    text = py::str(refused.value()).cast<std::string>();
    if (text.rfind(kIncompatible, 0) == 0) facts = Facts(target, args, nargs, kwnames);
  } catch (...) {
    // Nothing to add when the arguments cannot be read; the refusal stands.
    facts.clear();
  }
  if (facts.empty()) {
    refused.restore();
    return;
  }
  PyErr_SetString(PyExc_TypeError, (text + facts).c_str());
}

template <bool kBinary, bool kInteger>
PyObject* InitEntry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* r = fast::dispatcher(self, args, nargs, kwnames);
  if (r == nullptr && PyErr_ExceptionMatches(PyExc_TypeError)) AddFacts({kBinary, kInteger}, args, nargs, kwnames);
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

}  // namespace corvane::bind
