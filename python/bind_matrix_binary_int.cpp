/*
 * Instantiates the matrix member definitions for binary variables with int coefficients.
 */
#include "python/bind_matrix_members.hpp"

namespace corvane::bind {
template void define_matrix_members<libkavit::Binary, int>(MatrixClass<libkavit::Binary, int>&, libkavit::client::DocstringTable&);
}  // namespace corvane::bind
