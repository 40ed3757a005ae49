// The annealing engine in the solve sequence. A binary model goes out as its
// objective without penalties, with its weighted constraints sent beside it
// for the engine to handle; a spin model goes out whole (penalties folded
// in), converted to binary by the client, which answers in spins.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "client/veltrona/veltrona.hpp"
#include "core/matrix_convert.hpp"
#include "solver/solver.hpp"

namespace libkavit {

template <>
struct PipelineArm<client::VeltronaClient> {
  using Client = client::VeltronaClient;
  using Result = client::ClientResult<Client>;

  static constexpr std::uint64_t kMaxBits = pipeline::kNoLimit;

  // An answer the pipeline cannot use raises the client's own error.
  static constexpr bool kEmptyAnswerIsError = true;
  [[noreturn]] static void RefuseAnswer(const std::string& text) { throw client::VeltronaError(text, -1); }

  template <class Model>
  static std::vector<client::LogicalSolution<double>> Run(Solver<Client>& solver, Model& model) {
    if constexpr (std::is_same_v<typename Model::Variable, Ising>) {
      return pipeline::RunLogicalForm<PipelineArm>(solver, model);
    } else {
      const std::uint64_t n = model.NumLogicalVars();
      if (model.matrix_input) {
        model.EnsureLogicalMatrix();
        const auto& matrix = *model.input_matrix;
        const auto& answer =
            solver.StoreClientResult(solver.client->Solve(matrix, model.constant, model.LogicalConstraints()));
        return pipeline::DecodeMatrixSolutions(answer, matrix, model.constant, n);
      }
      const auto& objective = model.LogicalObjective();
      const auto& answer = solver.StoreClientResult(solver.client->Solve(objective, model.LogicalConstraints()));
      return pipeline::DecodePolySolutions(answer, objective, n);
    }
  }

  // Spin models: the client converts to binary (a polynomial checked to
  // fit first; a matrix derived exactly, its constant refused unless it
  // fits 32 bits) and answers -1/+1.
  template <class C>
  static Result SolveMatrix(const Client& c, const IsingMatrix<C>& matrix, C constant) {
    return c.Solve(matrix, constant);
  }
  template <class C>
  static Result SolvePoly(const Client& c, const Poly<Ising, C>& poly, std::uint64_t /*num_vars*/) {
    CheckBinaryForm(poly);
    return c.Solve(poly);
  }

  static std::int64_t ExecutionTimeMs(const Result& r) { return pipeline::TruncateToInt64(r.timing.annealing_time); }
};

}  // namespace libkavit
