// Symbol generators, gen_symbols and decode_solution, registered after the
// polynomial array families.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/decode.hpp"
#include "core/poly_array.hpp"
#include "core/poly_kind.hpp"
#include "core/symbols.hpp"
#include "python/array_registration.hpp"
#include "python/bind_array_text.hpp"
#include "python/cast_error.hpp"
#include "python/convert.hpp"
#include "python/registration.hpp"

namespace corvane::bind {
namespace {

// ---- argument conversion ---------------------------------------------------

// The kind named by a PolyType argument: a str or bytes is the name itself,
// anything else supplies its __name__.
std::string PolyTypeName(py::handle poly_type) {
  if (poly_type.is_none()) throw py::type_error("PolyType must be a polynomial class or its name, not None");
  if (py::isinstance<py::str>(poly_type) || py::isinstance<py::bytes>(poly_type))
    return poly_type.cast<std::string>();
  py::object name = poly_type.attr("__name__");
  if (!py::isinstance<py::str>(name) && !py::isinstance<py::bytes>(name))
    throw_cast_error(name, "std::string");
  return name.cast<std::string>();
}

// Whether e, an integer too large for 64 bits, is positive.
bool IsPositive(py::handle e) {
  PyObject* index = PyNumber_Index(e.ptr());
  if (index == nullptr) {
    PyErr_Clear();
    return false;
  }
  const auto held = py::reinterpret_steal<py::object>(index);
  const int positive = PyObject_RichCompareBool(index, py::int_(0).ptr(), Py_GT);
  if (positive < 0) PyErr_Clear();
  return positive == 1;
}

// A shape entry: a non-negative int, or an object with such an index. One
// beyond 64 bits is named as too large: an array of variables holds at most
// one per variable index.
std::size_t ShapeEntry(py::handle e) {
  if (!is_poly(e)) {
    IntegerRead r = read_integer(e, false);
    if (r.kind == IntegerRead::kInteger && r.value >= 0) return static_cast<std::size_t>(r.value);
    if (r.kind == IntegerRead::kOutOfRange && IsPositive(e))
      throw_value_cast_error_facts(e, "shape entry",
                                   "is too large: an array of variables holds at most " +
                                       std::to_string(libkavit::kSymbolIndexCount));
  }
  throw_value_cast_error(e, "shape entry", "an int of at least 0");
}

std::vector<std::size_t> ShapeOf(py::handle entries) {
  std::vector<std::size_t> shape;
  for (py::handle e : entries) shape.push_back(ShapeEntry(e));
  return shape;
}

// True once the array class of flavour P is registered.
template <class P>
bool HasArrayClass() {
  return py::detail::get_type_info(typeid(libkavit::PolyArray<P>)) != nullptr;
}

// Variables laid out in an array of `shape` (row-major): the flavour's array
// class, or, for a flavour whose array family is not registered (yet), a numpy
// object array with one element per variable.
template <class P>
py::object ToArray(const std::vector<std::size_t>& shape, std::vector<P>&& vars) {
  if (HasArrayClass<P>()) {
    auto values = libkavit::PolyContainer<P>::from_shape(libkavit::ArrayShape(shape.begin(), shape.end()));
    std::move(vars.begin(), vars.end(), values.begin());
    return py::cast(libkavit::PolyArray<P>(std::move(values)));
  }
  std::vector<py::ssize_t> extents(shape.begin(), shape.end());
  py::array out(py::dtype("O"), extents);
  auto** cells = static_cast<PyObject**>(out.mutable_data());
  for (std::size_t k = 0; k < vars.size(); ++k) {
    PyObject* old = cells[k];
    cells[k] = py::cast(std::move(vars[k])).release().ptr();
    Py_XDECREF(old);
  }
  return out;
}

// ---- symbol generators -------------------------------------------------------

// Every shape entry is converted before the first variable is made, so a
// refused shape leaves the counter as it was.
template <class V, class C>
void RegisterGenerator(py::module_& m, const std::string& name) {
  using G = libkavit::SymbolGenerator2<V, C>;
  auto array = [](G& g, py::handle entries) {
    std::vector<std::size_t> shape = ShapeOf(entries);
    return ToArray(shape, g.MakeSymbols(shape));
  };
  py::class_<G>(m, name.c_str())
      .def(py::init<>())
      .def(py::init([](Index start) { return G(start.value); }))
      .def("array", [array](G& g, const py::tuple& shape) { return array(g, shape); }, py::arg("shape"))
      .def("array", [array](G& g, const py::args& args) { return array(g, args); })
      .def("scalar", &G::NextSymbol);
}

template <class F>
py::object WithKind(libkavit::PolyKind kind, F&& f) {
  return libkavit::VisitKind(kind, [&](auto tag) {
    using P = typename decltype(tag)::type;
    return f(libkavit::SymbolGenerator2<typename P::Variable, typename P::Coefficient>());
  });
}

py::object MakeGenerator(py::handle poly_type, std::uint32_t start) {
  auto kind = libkavit::KindFromName(PolyTypeName(poly_type));
  if (!kind) throw std::runtime_error("invalid polynomial type");
  return WithKind(*kind, [start](auto g) {
    using G = decltype(g);
    return py::cast(G(start));
  });
}

py::object GenSymbols(py::handle poly_type, std::uint32_t start, const std::vector<std::size_t>& shape) {
  std::string name = PolyTypeName(poly_type);
  auto kind = libkavit::KindFromName(name);
  if (!kind) throw std::invalid_argument("Invalid PolyType name: " + name);
  return WithKind(*kind, [&](auto g) {
    using G = decltype(g);
    G counter(start);
    return ToArray(shape, counter.MakeSymbols(shape));
  });
}

void RegisterSymbolGenerators(py::module_& m, const std::string& base) {
  RegisterGenerator<libkavit::Binary, double>(m, "Binary" + base);
  RegisterGenerator<libkavit::Binary, int>(m, "BinaryInt" + base);
  RegisterGenerator<libkavit::Ising, double>(m, "Ising" + base);
  RegisterGenerator<libkavit::Ising, int>(m, "IsingInt" + base);

  m.def(base.c_str(), [](py::object poly_type) { return MakeGenerator(poly_type, 0); });
  m.def(base.c_str(), [](py::object poly_type, Int32 start) {
    // The counter takes the 32-bit pattern: -1 starts at 4294967295.
    return MakeGenerator(poly_type, static_cast<std::uint32_t>(start.value));
  });

  m.def(
      "gen_symbols",
      [](py::object poly_type, Int32 start, py::tuple shape) {
        if (shape.empty()) throw std::invalid_argument("no shape is given");
        if (start.value < 1) throw std::invalid_argument("start index must be positive");
        return GenSymbols(poly_type, static_cast<std::uint32_t>(start.value), ShapeOf(shape));
      },
      py::arg("PolyType"), py::arg("start"), py::arg("shape"));
  m.def(
      "gen_symbols",
      [](py::object poly_type, py::args args) {
        if (args.empty()) throw std::invalid_argument("no argument");
        return GenSymbols(poly_type, 0, ShapeOf(args));
      },
      py::arg("PolyType"));
}

// ---- decode_solution ---------------------------------------------------------

// The values as an int32 numpy array that owns the vector's buffer (no copy).
NumpyResult<std::int32_t> DecodeFlat(const ValueMap& solution, std::int32_t fallback) {
  auto values = libkavit::SolutionValues(solution.items, fallback);
  const std::size_t n = values.size();
  return NumpyOwning(std::move(values), std::vector<std::size_t>{n});
}

NumpyResult<std::int32_t> DecodeShaped(const ValueMap& solution, const py::tuple& shape, std::int32_t fallback) {
  std::vector<py::ssize_t> extents;
  std::vector<std::size_t> sizes;
  for (py::handle e : shape) {
    std::int32_t extent = int32_from_python(e);
    if (extent < 0) throw std::invalid_argument("negative dimensions are not allowed");
    extents.push_back(extent);
    sizes.push_back(static_cast<std::size_t>(extent));
  }
  auto values = libkavit::SolutionValues(solution.items, fallback, libkavit::ElementCount(sizes));
  return NumpyOwning(std::move(values), extents);
}

// A list of the same nesting, each item that can evaluate replaced by its
// value (or, with no default, by its substituted form).
py::list DecodeNested(const py::list& items, const py::object& solution, std::optional<std::int32_t> fallback) {
  // A list that contains itself would otherwise recurse until the stack ends.
  if (Py_EnterRecursiveCall(" while decoding a nested list") != 0) throw py::error_already_set();
  struct Leave {
    ~Leave() { Py_LeaveRecursiveCall(); }
  } leave;
  py::list out;
  // By position, holding each item: the items' methods may change the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
    auto item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(items.ptr(), i));
    if (PyList_Check(item.ptr())) {
      out.append(DecodeNested(py::reinterpret_borrow<py::list>(item), solution, fallback));
    } else if (fallback && py::hasattr(item, "replace_all")) {
      out.append(item.attr("replace_all")(solution, *fallback));
    } else if (!fallback && py::hasattr(item, "replace")) {
      out.append(item.attr("replace")(solution));
    } else {
      out.append(item);
    }
  }
  return out;
}

void RegisterDecodeSolution(py::module_& m) {
  m.def(
      "decode_solution",
      [](const ValueMap& solution, Int32 fallback) { return DecodeFlat(solution, fallback.value); },
      py::arg("solution"), py::arg("default") = 1);
  m.def(
      "decode_solution",
      [](const ValueMap& solution, py::tuple shape, Int32 fallback) {
        return DecodeShaped(solution, shape, fallback.value);
      },
      py::arg("solution"), py::arg("shape"), py::arg("default") = 1);
  m.def(
      "decode_solution",
      [](py::list array, py::object solution, Int32 fallback) {
        return DecodeNested(array, solution, fallback.value);
      },
      py::arg("array"), py::arg("solution"), py::arg("default") = 1);
  m.def(
      "decode_solution",
      [](py::list array, py::object solution, std::nullptr_t) { return DecodeNested(array, solution, std::nullopt); },
      py::arg("array"), py::arg("solution"), py::arg("default"));
}

// The list folds of a flavour follow its array family's overloads; a flavour
// whose family is not registered (yet) gets them here.
template <class... P>
void RegisterListFoldsWithoutArrays(py::module_& m) {
  ((HasArrayClass<P>() ? void() : array::BindListReductions<P>(m)), ...);
}

}  // namespace

void register_array_module(py::module_& m, py::module_& constraint, const std::string&) {
  // The polynomial array families, MAX_VIEW_NEST_DEPTH, einsum and newaxis
  // come first: the symbol generators return arrays.
  register_poly_arrays(m, constraint);
  RegisterListFoldsWithoutArrays<libkavit::BinaryPoly, libkavit::BinaryIntPoly, libkavit::IsingPoly,
                                 libkavit::IsingIntPoly>(m);
  RegisterSymbolGenerators(m, "SymbolGenerator");
  RegisterDecodeSolution(m);
}

}  // namespace corvane::bind
