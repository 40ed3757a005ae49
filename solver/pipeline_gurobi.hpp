// The Gurobi client in the solve sequence. Binary models (real, integer and
// real objective with integer constraints) send their logical objective
// alone and their constraints as Gurobi constraints, so Gurobi enforces
// them exactly and the energies it reports are objective values. Spin
// models send their logical model with the penalties, solved in binary form.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "client/gurobi/gurobi.hpp"
#include "core/matrix_convert.hpp"
#include "core/poly_kind.hpp"
#include "solver/solver.hpp"

namespace libkavit {

template <>
struct PipelineArm<client::GurobiClient> {
  using Client = client::GurobiClient;
  using Result = client::ClientResult<Client>;

  static constexpr std::uint64_t kMaxBits = static_cast<std::uint64_t>(Client::num_bits);

  // Binary models. The Gurobi model covers every logical variable, also
  // those (auxiliary ones) that no objective term or constraint names.
  template <class C, class CC, class W>
  static std::vector<client::LogicalSolution<double>> Run(Solver<Client>& solver,
                                                          QuadraticModel<Binary, C, CC, W>& model) {
    const std::uint32_t n = model.NumLogicalVars();
    if (model.matrix_input) {
      model.EnsureLogicalMatrix();
      const auto& answer = solver.StoreClientResult(
          solver.client->Solve(*model.input_matrix, model.LogicalConstraints(), model.constant, n));
      return pipeline::DecodeMatrixSolutions(answer, *model.input_matrix, model.constant, n);
    }
    const auto& objective = model.LogicalObjective();
    const auto& answer = solver.StoreClientResult(solver.client->Solve(objective, model.LogicalConstraints(), n));
    return pipeline::DecodePolySolutions(answer, objective, n);
  }

  // Spin models: the logical model with its penalties (see RunLogicalForm),
  // which the client converts to binary (a polynomial checked to fit
  // first; a matrix derived exactly, its constant a double).
  template <class C>
  static Result SolveMatrix(Client& c, const IsingMatrix<C>& matrix, C constant) {
    return c.Solve(matrix, constant);
  }
  template <class C>
  static Result SolvePoly(Client& c, const Poly<Ising, C>& poly, std::uint64_t num_vars) {
    CheckBinaryForm(poly);
    return c.Solve(poly, static_cast<std::uint32_t>(num_vars));
  }

  static std::int64_t ExecutionTimeMs(const Result& r) { return pipeline::TruncateToInt64(r.timing.runtime * 1000.0); }
};

}  // namespace libkavit
