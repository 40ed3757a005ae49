// The quadratic model classes BinaryQuadraticModel, BinaryIntQuadraticModel,
// IsingQuadraticModel and IsingIntQuadraticModel: one registration template,
// instantiated once per class in its own translation unit
// (bind_model_<class>.cpp), and the docstring table the four share.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "client/docstring.hpp"
#include "core/term.hpp"

namespace corvane::bind {

namespace py = pybind11;

// Every member's text for the four classes: keys are the member name and the
// flavour (DocKey<V, C>), "input_matrix" the bare name.
libkavit::client::DocstringTable make_quadratic_model_doc_table();

// The class of QuadraticModel<V, C> named `name` in m, with every member in
// the documented order, its texts looked up in `docs` for its flavour.
template <class V, class C>
void bind_quadratic_model_class(py::module_& m, const std::string& name, libkavit::client::DocstringTable& docs);

// The overloads of the constraint, term and list classes of the flavour that
// make models: with polynomials of both coefficient types and matrices of
// both, appended to those classes' existing overloads.
template <class V, class C>
void bind_model_making_operators();

#define CORVANE_MODEL_FLAVOUR(V, C)                                                                          \
  extern template void bind_quadratic_model_class<V, C>(py::module_&, const std::string&,                    \
                                                        libkavit::client::DocstringTable&);                  \
  extern template void bind_model_making_operators<V, C>();
CORVANE_MODEL_FLAVOUR(libkavit::Binary, double)
CORVANE_MODEL_FLAVOUR(libkavit::Binary, int)
CORVANE_MODEL_FLAVOUR(libkavit::Ising, double)
CORVANE_MODEL_FLAVOUR(libkavit::Ising, int)
#undef CORVANE_MODEL_FLAVOUR

}  // namespace corvane::bind
