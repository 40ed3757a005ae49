// Registration of the matrix classes, convert_to_matrix and the polynomial
// classes' to_Matrix.
#include "python/bind_matrix.hpp"

#include <pybind11/stl.h>

#include <string>

#include "core/matrix_convert.hpp"
#include "core/poly.hpp"
#include "python/bind_matrix_args.hpp"
#include "python/registration.hpp"

namespace corvane::bind {

namespace {

using libkavit::Binary;
using libkavit::Ising;

// convert_to_matrix(poly, size) and convert_to_matrix(poly) for one
// polynomial class; generated signatures are off, so the text's own
// signature line is the help.
template <class V, class C>
void def_convert_to_matrix(py::module_& m, libkavit::client::DocstringTable& table) {
  using P = libkavit::Poly<V, C>;
  py::options options;
  options.disable_function_signatures();
  std::string doc = table.Lookup("convert_to_matrix");
  m.def(
      "convert_to_matrix", [](const P& poly, MatrixSize size) { return libkavit::ConvertToMatrix(poly, size.value); },
      py::arg("poly"), py::arg("size"), py::doc(doc.c_str()));
  doc = table.Lookup("convert_to_matrix");
  m.def(
      "convert_to_matrix", [](const P& poly) { return libkavit::ConvertToMatrix(poly); }, py::arg("poly"),
      py::doc(doc.c_str()));
}

// to_Matrix of a polynomial class registered before the matrices: appended
// to any overloads the class already has.
template <class V, class C>
void add_to_matrix(py::module_&) {
  using P = libkavit::Poly<V, C>;
  const auto* info = py::detail::get_type_info(typeid(P));
  if (!info) return;  // the polynomial classes are not part of this build
  py::handle cls(reinterpret_cast<PyObject*>(info->type));
  py::object existing = py::getattr(cls, "to_Matrix", py::none());
  py::cpp_function f([](const P& p) { return libkavit::ConvertToMatrix(p); }, py::name("to_Matrix"),
                     py::is_method(cls), py::sibling(existing),
                     py::doc(existing.is_none() ? libkavit::client::kNoDocstring : ""));
  py::setattr(cls, "to_Matrix", f);
}

}  // namespace

void register_matrix_module(py::module_& m, const std::string& suffix) {
  // Every class exists before any member is defined, so that signatures
  // show the Python names of their siblings.
  MatrixClass<Binary, double> binary(m, ("Binary" + suffix).c_str());
  MatrixClass<Binary, int> binary_int(m, ("BinaryInt" + suffix).c_str());
  MatrixClass<Ising, double> ising(m, ("Ising" + suffix).c_str());
  MatrixClass<Ising, int> ising_int(m, ("IsingInt" + suffix).c_str());

  libkavit::client::DocstringTable classes = make_matrix_doc_table();
  libkavit::client::DocstringTable functions = make_convert_to_matrix_doc_table();

  define_matrix_members(binary, classes);
  define_matrix_members(binary_int, classes);
  define_matrix_members(ising, classes);
  define_matrix_members(ising_int, classes);

  def_convert_to_matrix<Binary, double>(m, functions);
  def_convert_to_matrix<Binary, int>(m, functions);
  def_convert_to_matrix<Ising, double>(m, functions);
  def_convert_to_matrix<Ising, int>(m, functions);

  add_to_matrix<Binary, double>(m);
  add_to_matrix<Binary, int>(m);
  add_to_matrix<Ising, double>(m);
  add_to_matrix<Ising, int>(m);
}

}  // namespace corvane::bind
