// The facts behind a model constructor that no overload takes. The binding
// library's TypeError lists every accepted parameter list (seventeen for an
// integer model, fifty-one for a real one) and the arguments given, but not
// what was wrong with them: an integer model given a real term (a weight of
// 2.5, or one past 32 bits, makes the term of an integer constraint real), a
// polynomial of the other variable kind, a Python list of terms, a numpy
// array or rows of numbers where a matrix goes, a constant of the wrong type
// or past 32 bits, a `method` that is no QuadratizationMethod, or a term
// whose weight is NaN or infinite (which no model takes, so no class is
// named). Its text stays as it is; a line per such argument follows it,
// saying what the argument is and which model class, or which call, takes
// it.
#pragma once

#include <pybind11/pybind11.h>

namespace corvane::bind {

namespace py = pybind11;

// Once the four model classes are registered in m.
void add_model_constructor_facts(py::module_& m);

// The same for the `solve` of class cls (the Solver, a client), once its
// overloads with a matrix and a constant are defined: a line for data given
// where the matrix goes (a numpy array, rows as lists), naming the matrix
// classes that take it.
void add_solve_facts(py::handle cls);

}  // namespace corvane::bind
