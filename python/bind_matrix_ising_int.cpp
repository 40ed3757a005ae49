/*
 * Compiles the Python members of the integer-coefficient Ising matrix class.
 */
#include "python/bind_matrix_members.hpp"

namespace corvane::bind {
template void define_matrix_members<libkavit::Ising, int>(MatrixClass<libkavit::Ising, int>&, libkavit::client::DocstringTable&);
}  // namespace corvane::bind
