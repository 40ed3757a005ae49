// Registration step of the Solver, called by the module's initialisation
// after the quadratic models and before the matrices.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace corvane::bind {

namespace py = pybind11;

// `name` (the Solver class) in m, then the result classes.
void register_solver(py::module_& m, const std::string& name);
// LogicalSolutionInt, SolverSolutionInt, LogicalResultInt, SolverResultInt,
// then LogicalSolution, SolverSolution, LogicalResult, SolverResult.
void register_solver_results(py::module_& m);

}  // namespace corvane::bind
