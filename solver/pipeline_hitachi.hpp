// The CMOS annealer in the solve sequence. Its variables are the cells of
// the 512 x 512 king graph, so every logical variable becomes a chain of
// cells: a fixed layout for up to 512 variables, an annealed placement within
// the solver's embedding_time_limit above. The logical polynomial is written
// onto the cells, the chains are held together with chain_strength, and
// every answer is read back by a majority vote per chain.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/hitachi/hitachi.hpp"
#include "client/interrupt.hpp"
#include "core/minor_embedding/king_graph_embedder.hpp"
#include "core/minor_embedding/king_graph_layout.hpp"
#include "solver/embedding.hpp"
#include "solver/solver.hpp"

namespace libkavit {

template <>
struct PipelineArm<client::HitachiClient> {
  using Client = client::HitachiClient;
  using Result = client::ClientResult<Client>;

  static constexpr std::uint64_t kMaxBits = Client::num_bits;

  // An answer the pipeline cannot use raises the client's own error.
  static constexpr bool kEmptyAnswerIsError = true;
  [[noreturn]] static void RefuseAnswer(const std::string& text) { throw client::HitachiCMOSResponseError(text, -1); }

  template <class Model>
  static std::vector<client::LogicalSolution<double>> Run(Solver<Client>& solver, Model& model) {
    const std::uint64_t n = model.NumLogicalVars();
    const auto P = model.LogicalModelPoly();
    const auto names = minor_embedding::VariableNames::Of(model);
    if (n <= minor_embedding::kMaxFixedLayout) {
      const auto layout = minor_embedding::MakeKingGraphEmbeddingData(n);
      return SolveOn(solver, layout, P, n, names);
    }
    minor_embedding::EmbeddingResult layout = [&] {
      // The search may run for the whole time limit: Ctrl-C ends it.
      client::InterruptScope scope;
      auto l = minor_embedding::EmbedOnKingGraph(P, n, solver.embedding_time_limit,
                                                 [&scope] { return scope.Interrupted(); });
      scope.ThrowIfInterrupted();
      return l;
    }();
    return SolveOn(solver, layout, P, n, names);
  }

  static std::int64_t ExecutionTimeMs(const Result& r) {
    return static_cast<std::int64_t>(r.timing.execution_time / 1000000u);
  }

 private:
  // A solution that names no cell of a variable's chain says nothing of
  // that variable, and the vote would make its value up. A chain none of
  // whose cells the job used cannot be named, and its variable occurs in no
  // term: any value does.
  template <class Layout>
  static void CheckChainsNamed(const Result& answer, const Layout& layout, std::uint64_t n) {
    const std::vector<bool>& sent = answer.sent_cells;
    const std::vector<bool> none;
    for (std::size_t s = 0; s < answer.solutions.size(); ++s) {
      const std::vector<bool>& named = s < answer.named_cells.size() ? answer.named_cells[s] : none;
      for (std::uint64_t i = 0; i < n; ++i) {
        bool used = false, seen = false;
        for (const std::uint32_t cell : layout.Chain(i)) {
          if (cell < named.size() && named[cell]) {
            seen = true;
            break;
          }
          used = used || (cell < sent.size() && sent[cell]);
        }
        if (!seen && used)
          RefuseAnswer("The client returned no value for variable " + std::to_string(i) + " in solution " +
                       std::to_string(s) + ": the solution names no cell of its chain");
      }
    }
  }

  // A binary problem is posted in spin form: its terms are refused as the
  // client would refuse them, but naming the chains; its constant, which
  // gathers a quarter of every binary chain's strength per chain edge, only
  // offsets the service's energies and is never posted, so it is taken even
  // past the double range (the solutions' energies come from the model).
  template <class V, class C>
  static Result Post(const Client& client, const minor_embedding::EmbeddedModel<V, C>& model,
                     const minor_embedding::VariableNames& names) {
    if constexpr (std::is_same_v<V, Binary>) {
      const Poly<Ising, double> spins = ToIsing(model.poly, true);
      minor_embedding::RefuseNonFinitePosted(spins, model, names, kSpinForm);
      return client.SolveBinaryInSpinForm(spins);
    } else {
      return client.Solve(model.poly);
    }
  }

  template <class Layout, class V, class C>
  static std::vector<client::LogicalSolution<double>> SolveOn(Solver<Client>& solver, const Layout& layout,
                                                              const Poly<V, C>& P, std::uint64_t n,
                                                              const minor_embedding::VariableNames& names) {
    std::vector<client::LogicalSolution<double>> out;
    {
      const auto model = minor_embedding::AddChainCouplings(
          layout, minor_embedding::BuildEmbeddedPoly(layout, P, false, names), P, solver.chain_strength, 1.0, names);
      const auto& answer = solver.StoreClientResult(Post(*solver.client, model, names));
      // Only the cells of the chains are read; a cell the service did not
      // name reads 0 and votes for 0 (spin -1), as long as another cell of
      // its chain is named.
      std::vector<std::uint32_t> cells;
      for (std::uint64_t i = 0; i < n; ++i)
        for (const std::uint32_t cell : layout.Chain(i)) cells.push_back(cell);
      pipeline::CheckAnswer<V>(answer, n, {&cells, 0});
      CheckChainsNamed(answer, layout, n);
      out.reserve(answer.solutions.size());
      for (const auto& s : answer.solutions) out.push_back(minor_embedding::DecodeChains(s, n, P, layout));
    }
    return out;
  }
};

}  // namespace libkavit
