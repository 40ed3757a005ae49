// The solver state of one client: the solver's own copy of the client, the
// settings read by embedding steps, the post-processing switches and the
// results of the latest solve; and the solve sequence every client shares.
//
// What differs between clients lives in PipelineArm<Client> (one
// specialisation per client, beside the client's pipeline header): its size
// limit (kMaxBits), how it is handed the logical model and how its timing
// reads as milliseconds (ExecutionTimeMs). A client that takes the logical
// model whole gives SolveMatrix and SolvePoly; one whose sequence departs
// from that gives Run(solver, model) instead.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "client/result.hpp"
#include "solver/pipeline.hpp"
#include "solver/result.hpp"

namespace libkavit {

template <class Client>
struct PipelineArm;

template <class Client>
class Solver;

namespace pipeline {
template <class Arm, class Client, class Model>
std::vector<client::LogicalSolution<double>> RunLogicalForm(Solver<Client>& solver, Model& model);
}  // namespace pipeline

template <class Client>
class Solver {
 public:
  using ClientType = Client;
  using ClientResultType = client::ClientResult<Client>;
  using Arm = PipelineArm<Client>;

  std::int64_t embedding_time_limit = 1000;
  double chain_strength = 1.0;
  // Held through shared ownership so that a Python view of the client or of
  // a result stays valid when the state is replaced; never null.
  std::shared_ptr<Client> client;
  // Null until the first solve; every solve installs new objects, so results
  // handed out earlier keep what they showed.
  std::shared_ptr<ClientResultType> client_result;
  std::shared_ptr<client::LogicalResult<double>> logical_result;
  bool deduplicate = true;
  bool filter_solution = true;
  bool sort_solution = true;

  Solver() : client(std::make_shared<Client>()) {}
  explicit Solver(const Client& c) : client(std::make_shared<Client>(c)) {}

  // A copy shares nothing with its source.
  Solver(const Solver& o)
      : embedding_time_limit(o.embedding_time_limit),
        chain_strength(o.chain_strength),
        client(std::make_shared<Client>(*o.client)),
        client_result(o.client_result ? std::make_shared<ClientResultType>(*o.client_result) : nullptr),
        logical_result(o.logical_result ? std::make_shared<client::LogicalResult<double>>(*o.logical_result)
                                        : nullptr),
        deduplicate(o.deduplicate),
        filter_solution(o.filter_solution),
        sort_solution(o.sort_solution) {}
  Solver(Solver&&) noexcept = default;
  Solver& operator=(const Solver&) = delete;
  Solver& operator=(Solver&&) noexcept = default;

  // Starts afresh on a copy of `c`: settings and switches back to their
  // defaults, results dropped. The client object keeps its place, so a view
  // of it shows the new settings.
  void Reset(const Client& c) {
    embedding_time_limit = 1000;
    chain_strength = 1.0;
    *client = c;
    client_result.reset();
    logical_result.reset();
    deduplicate = filter_solution = sort_solution = true;
  }

  // The execution time of the latest job in whole milliseconds; -1 before
  // the first solve.
  std::int64_t ExecutionTimeMs() const { return client_result ? Arm::ExecutionTimeMs(*client_result) : -1; }
  bool HasResult() const noexcept { return client_result != nullptr; }

  // Runs the client on the model and returns the solutions in the user's
  // variables. Stores the client's answer and the decoded logical result
  // (deduplicated and sorted as the switches say, never filtered). The model
  // is read before the client's wait and again after it, so it must not
  // change meanwhile: a caller whose model other threads can reach during
  // the wait hands over a copy of its own.
  template <class Model>
  client::SolverResult<EvalValue<typename Model::Coefficient>> Solve(Model& model) {
    pipeline::CheckProblemSize(model.NumLogicalVars(), Arm::kMaxBits);
    auto logical = std::make_shared<client::LogicalResult<double>>();
    if constexpr (requires { Arm::Run(*this, model); }) logical->solutions = Arm::Run(*this, model);
    else logical->solutions = pipeline::RunLogicalForm<Arm>(*this, model);
    logical_result = logical;
    if (deduplicate) client::Deduplicate(*logical);
    if (sort_solution) client::SortByEnergy(logical->solutions);
    auto result = pipeline::MakeSolverResult(model, logical->solutions);
    result.SetModel(model);
    return result;
  }

  // Solve, then the front end's post-processing of the returned result:
  // deduplicate, filter infeasible solutions, sort by energy, each as its
  // switch says, in that order.
  template <class Model>
  client::SolverResult<EvalValue<typename Model::Coefficient>> SolveAndFinish(Model& model) {
    auto result = Solve(model);
    if (deduplicate) result.Deduplicate();
    if (filter_solution) result.Filter();
    if (sort_solution) result.Sort();
    return result;
  }

  // Keeps a client's answer (called by the arms as soon as the client
  // returns, before decoding).
  const ClientResultType& StoreClientResult(ClientResultType&& answer) {
    client_result = std::make_shared<ClientResultType>(std::move(answer));
    return *client_result;
  }
};

namespace pipeline {

// The sequence of a client that takes the logical model whole: as a matrix
// and constant when the model was built from a matrix, else as a polynomial.
// Arm::SolveMatrix and Arm::SolvePoly call the client; the answer is kept on
// the solver and decoded against the form that was sent.
template <class Arm, class Client, class Model>
std::vector<client::LogicalSolution<double>> RunLogicalForm(Solver<Client>& solver, Model& model) {
  const std::uint64_t n = model.NumLogicalVars();
  if (model.matrix_input) {
    auto [matrix, constant] = model.LogicalModelMatrix();
    const auto& answer = solver.StoreClientResult(Arm::SolveMatrix(*solver.client, matrix, constant));
    return DecodeMatrixSolutions(answer, matrix, constant, n);
  }
  auto poly = model.LogicalModelPoly();
  const auto& answer = solver.StoreClientResult(Arm::SolvePoly(*solver.client, poly, n));
  return DecodePolySolutions(answer, poly, n);
}

}  // namespace pipeline
}  // namespace libkavit
