// The result classes of a solve: SolverResult and LogicalResult with their
// solution classes, each once with real and once with integer energies.
// Results are read-only sequences: indexing copies a solution, `solutions`
// and iteration hand out views that keep the result alive.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>

#include "python/bind_client.hpp"
#include "python/index_text.hpp"
#include "python/solver_registration.hpp"
#include "solver/result.hpp"

namespace corvane::bind {
namespace {

using libkavit::client::LogicalResult;
using libkavit::client::LogicalSolution;
using libkavit::client::SolverResult;
using libkavit::client::SolverSolution;
using libkavit::client::VariableValues;

py::dict ValuesDict(const VariableValues& values) {
  py::dict d;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto [key, value] = values.entry(i);
    d[py::int_(key)] = py::int_(value);
  }
  return d;
}

// An index past the end of a result of the Solver names itself and the
// length, and an empty solver result says why it is empty.
template <class R>
void BindSequence(py::class_<R, py::smart_holder>& cls) {
  cls.def_property_readonly("solutions", &SolutionViews<R>, "");
  BindSolutionSequence(cls, &SolutionIndexOutOfRange<R>);
}

template <class T>
void BindLogicalSolution(py::module_& m, const std::string& name) {
  using S = LogicalSolution<T>;
  py::class_<S, py::smart_holder>(m, name.c_str())
      .def_property_readonly("values", [](const S& s) { return s.values; }, "")
      .def_property_readonly("energy", [](const S& s) { return s.energy; }, "")
      .def_property_readonly("frequency", [](const S& s) { return s.frequency; }, "");
}

template <class T>
void BindSolverSolution(py::module_& m, const std::string& name) {
  using S = SolverSolution<T>;
  py::class_<S, py::smart_holder>(m, name.c_str())
      .def_property_readonly("values", [](const S& s) { return ValuesDict(s.values); }, "")
      .def_property_readonly("energy", [](const S& s) { return s.energy; }, "")
      .def_property_readonly("frequency", [](const S& s) { return s.frequency; }, "")
      .def_property_readonly("is_feasible", [](const S& s) { return s.is_feasible; }, "");
}

// The solution classes come first, so that the results' signatures name them.
template <class T>
void BindResults(py::module_& m, const std::string& suffix) {
  BindLogicalSolution<T>(m, "LogicalSolution" + suffix);
  BindSolverSolution<T>(m, "SolverSolution" + suffix);
  py::class_<LogicalResult<T>, py::smart_holder> logical(m, ("LogicalResult" + suffix).c_str());
  BindSequence(logical);
  py::class_<SolverResult<T>, py::smart_holder> solver(m, ("SolverResult" + suffix).c_str());
  BindSequence(solver);
}

}  // namespace

void register_solver_results(py::module_& m) {
  // Integer energies are exact 64-bit values (Python int).
  BindResults<std::int64_t>(m, "Int");
  BindResults<double>(m, "");
}

}  // namespace corvane::bind
