// The matrix classes BinaryMatrix, BinaryIntMatrix, IsingMatrix and
// IsingIntMatrix: one member template, instantiated once per class in its own
// translation unit (bind_matrix_<class>.cpp), and the shared docstring tables.
#pragma once

#include <pybind11/pybind11.h>

#include <type_traits>

#include "client/docstring.hpp"
#include "core/matrix.hpp"

namespace corvane::bind {

namespace py = pybind11;

template <class V, class C>
using MatrixClass = py::class_<libkavit::CoefficientMatrix<V, C>>;

// Defines every member of one matrix class, in the documented order, taking
// its texts from the table shared by the four classes. All four class objects
// exist before the first call, so signatures name sibling classes.
template <class V, class C>
void define_matrix_members(MatrixClass<V, C>& cls, libkavit::client::DocstringTable& table);

extern template void define_matrix_members<libkavit::Binary, double>(MatrixClass<libkavit::Binary, double>&,
                                                                     libkavit::client::DocstringTable&);
extern template void define_matrix_members<libkavit::Binary, int>(MatrixClass<libkavit::Binary, int>&,
                                                                  libkavit::client::DocstringTable&);
extern template void define_matrix_members<libkavit::Ising, double>(MatrixClass<libkavit::Ising, double>&,
                                                                    libkavit::client::DocstringTable&);
extern template void define_matrix_members<libkavit::Ising, int>(MatrixClass<libkavit::Ising, int>&,
                                                                 libkavit::client::DocstringTable&);

// The class texts and the seven method texts of each of the four classes.
libkavit::client::DocstringTable make_matrix_doc_table();
// The one text of convert_to_matrix, keyed by the bare name.
libkavit::client::DocstringTable make_convert_to_matrix_doc_table();

}  // namespace corvane::bind
