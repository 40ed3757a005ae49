/*
 * Instantiates the matrix member definitions for binary variables with double coefficients.
 */
#include "python/bind_matrix_members.hpp"

namespace corvane::bind {
template void define_matrix_members<libkavit::Binary, double>(MatrixClass<libkavit::Binary, double>&, libkavit::client::DocstringTable&);
}  // namespace corvane::bind
