/*
 * Compiles the Python members of the real-coefficient Ising matrix class here.
 */
#include "python/bind_matrix_members.hpp"

namespace corvane::bind {
template void define_matrix_members<libkavit::Ising, double>(MatrixClass<libkavit::Ising, double>&, libkavit::client::DocstringTable&);
}  // namespace corvane::bind
