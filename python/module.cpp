#include <pybind11/pybind11.h>

#include "core/version.hpp"

PYBIND11_MODULE(corvane, m) {
    m.doc() = "Polynomials over binary and spin variables for combinatorial optimisation.";
    m.attr("__version__") = libkavit::kVersion;
}
