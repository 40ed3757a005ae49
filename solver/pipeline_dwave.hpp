// The D-Wave clients in the solve sequence. The quantum sampler only takes
// problems on its qubit graph: every logical variable is placed on a chain of
// qubits by a clique embedding (built-in for the known solvers, else found
// through the D-Wave packages), the logical polynomial is written onto the
// qubits, the chains are held together with chain_strength and handed to the
// sampler, and every sample is read back by a majority vote per chain. The
// hybrid sampler takes the logical model whole.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/dwave/dwave_clients.hpp"
#include "core/matrix_convert.hpp"
#include "solver/embedding.hpp"
#include "solver/solver.hpp"

namespace libkavit {

template <>
struct PipelineArm<client::DWaveSamplerClient> {
  using Client = client::DWaveSamplerClient;
  using Result = client::ClientResult<Client>;

  // The embedding bounds the size, not a number of bits.
  static constexpr std::uint64_t kMaxBits = pipeline::kNoLimit;

  template <class Model>
  static std::vector<client::LogicalSolution<double>> Run(Solver<Client>& solver, Model& model) {
    const std::uint64_t n = model.NumLogicalVars();
    const auto P = model.LogicalModelPoly();
    using V = typename std::decay_t<decltype(P)>::Variable;
    const auto placement = Client::EmbedBySolverName(n, *solver.client);
    // Binary problems move the linear part of each coupling onto the whole
    // chains, so that a broken chain does not change a variable's bias.
    const auto names = minor_embedding::VariableNames::Of(model);
    const auto physical = minor_embedding::BuildEmbeddedPoly(placement, P, std::is_same_v<V, Binary>, names);
    const auto embedded =
        minor_embedding::AddChainCouplings(placement, physical, P, solver.chain_strength, 1.0, names);
    // The chains belong to this problem only: they go out with this sampling
    // and the parameters are put back afterwards, so that no later problem
    // (another solve, or the client's own solve) is sent with them.
    struct RestoreParameters {
      Client& client;
      const client::dwave::QuantumSolverParametersOcean saved;
      ~RestoreParameters() { client.parameters = saved; }
    } restore{*solver.client, solver.client->parameters};
    Client::SetChains(*solver.client, embedded.chains);
    const auto& answer = solver.StoreClientResult(solver.client->Solve(embedded.poly));
    // Only the qubits of the chains are read; one the sampler did not report
    // holds 3.
    std::vector<std::uint32_t> qubits;
    for (std::uint64_t i = 0; i < n; ++i)
      for (const std::uint32_t q : placement.Chain(i)) qubits.push_back(q);
    pipeline::CheckAnswer<V>(answer, n, {&qubits, 3});
    std::vector<client::LogicalSolution<double>> out;
    out.reserve(answer.solutions.size());
    for (const auto& s : answer.solutions) out.push_back(minor_embedding::DecodeChains(s, n, P, placement));
    return out;
  }

  static std::int64_t ExecutionTimeMs(const Result& r) {
    return pipeline::TruncateToInt64(r.timing.qpu_access_time / 1000.0);
  }
};

template <>
struct PipelineArm<client::LeapHybridSamplerClient> {
  using Client = client::LeapHybridSamplerClient;
  using Result = client::ClientResult<Client>;

  static constexpr std::uint64_t kMaxBits = Client::num_bits;

  template <class V, class C>
  static Result SolveMatrix(Client& c, const CoefficientMatrix<V, C>& matrix, C constant) {
    return Complete<V>(c.Solve(matrix, constant), matrix.size());
  }

  template <class V, class C>
  static Result SolvePoly(Client& c, const Poly<V, C>& poly, std::uint64_t num_vars) {
    return Complete<V>(c.Solve(poly), num_vars);
  }

  static std::int64_t ExecutionTimeMs(const Result& r) { return r.timing.run_time / 1000; }

 private:
  // The sampler reports only the variables it was sent: a logical variable
  // without any term comes back missing (past the end, or 3). Any value is
  // optimal for it; it is given 0 (binary) or -1 (spin).
  template <class V>
  static Result Complete(Result&& r, std::uint64_t num_vars) {
    const int fill = std::is_same_v<V, Binary> ? 0 : -1;
    for (auto& s : r.solutions) {
      if (s.values.size() < num_vars) s.values.resize(num_vars, fill);
      std::replace(s.values.begin(), s.values.end(), 3, fill);
    }
    return std::move(r);
  }
};

}  // namespace libkavit
