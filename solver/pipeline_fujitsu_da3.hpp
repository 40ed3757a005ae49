// The third-generation Digital Annealer in the solve sequence. The client
// takes the constraint penalties apart from the objective, so the arm hands
// it the logical objective and the model's constraint terms (it sends the
// penalties apart or added in, as its set_penalty_binary_polynomial says)
// and decodes against the objective alone: an energy the service leaves out
// is the objective's. The service names only the variables it was sent (a
// variable in no term, or only in a constraint of weight 0, comes back
// missing): those are filled as for the earlier generations, while one it
// was sent and left out makes the answer refused. Spin models built from a
// matrix are the exception: their penalties are merged into the matrix,
// which the client sends in binary form. The client adds and converts in the
// user's arithmetic, so an integer model is first checked to be exact in
// what is sent (CheckSentForms).
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "client/fujitsu/da3.hpp"
#include "core/matrix_convert.hpp"
#include "core/model.hpp"
#include "solver/solver.hpp"

namespace libkavit {

template <>
struct PipelineArm<client::FujitsuDA3SolverClient> {
  using Client = client::FujitsuDA3SolverClient;
  using Result = client::ClientResult<Client>;

  static constexpr std::uint64_t kMaxBits = Client::num_bits;

  // An answer the pipeline cannot use raises the client's own error.
  static constexpr bool kEmptyAnswerIsError = true;
  [[noreturn]] static void RefuseAnswer(const std::string& text) { throw client::FujitsuDA3Error(text, -1); }

  template <class Model>
  static std::vector<client::LogicalSolution<double>> Run(Solver<Client>& solver, Model& model) {
    using V = typename Model::Variable;
    const std::uint64_t n = model.NumLogicalVars();
    Client& client = *solver.client;
    if constexpr (std::is_same_v<V, Ising>) {
      if (model.matrix_input) {
        auto [matrix, constant] = model.LogicalModelMatrix();
        const auto& answer =
            solver.StoreClientResult(pipeline::FillMissingValues<V>(client.Solve(matrix, constant), n));
        return pipeline::DecodeMatrixSolutions(answer, matrix, constant, n);
      }
      const auto& objective = model.LogicalObjective();
      CheckSentForms(client, model, objective);
      const auto& answer = solver.StoreClientResult(
          pipeline::FillMissingValues<V>(client.Solve(objective, model.LogicalConstraints(), n), n));
      return pipeline::DecodePolySolutions(answer, objective, n);
    } else {
      if (model.matrix_input) {
        model.EnsureLogicalMatrix();
        const auto objective = PolyFromMatrix(*model.input_matrix, model.constant);
        CheckSentForms(client, model, objective);
        const auto& answer = solver.StoreClientResult(
            pipeline::FillMissingValues<V>(client.Solve(objective, model.LogicalConstraints(), n), n));
        return pipeline::DecodeMatrixSolutions(answer, *model.input_matrix, model.constant, n);
      }
      const auto& objective = model.LogicalObjective();
      CheckSentForms(client, model, objective);
      const auto& answer = solver.StoreClientResult(
          pipeline::FillMissingValues<V>(client.Solve(objective, model.LogicalConstraints(), n), n));
      return pipeline::DecodePolySolutions(answer, objective, n);
    }
  }

  static std::int64_t ExecutionTimeMs(const Result& r) { return r.timing.solve_time; }

 private:
  // What the client makes of an integer model's objective and weighted
  // penalties: sent apart, each in binary form; or added up and the sum in
  // binary form. Each is checked to be exact first: the sums by the model's
  // own readers (so the refusal is theirs), a binary form by
  // CheckBinaryForm.
  template <class Model, class P>
  static void CheckSentForms(const Client& client, Model& model, const P& objective) {
    if constexpr (std::is_same_v<typename Model::Coefficient, int>) {
      if (client.set_penalty_binary_polynomial.get()) {
        CheckBinaryForm(objective);
        // The penalties go as a polynomial of their own, which must fit.
        [[maybe_unused]] const auto penalties = model.PenaltyPart();
        if constexpr (std::is_same_v<typename Model::Variable, Ising>) CheckBinaryForm(penalties);
      } else if (model.input_constraints.empty()) {
        CheckBinaryForm(objective);
      } else {
        CheckBinaryForm(model.LogicalModelPoly());
      }
    }
  }
};

}  // namespace libkavit
