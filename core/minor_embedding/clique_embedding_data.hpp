// A clique embedding of logical variables on the qubits of a D-Wave solver:
// each variable owns a chain of qubits, every two chains are joined by
// hardware couplers. Filled from the built-in solver tables or through the
// D-Wave packages; read by the embedded problem, the chain couplings and the
// chain decoding like any other placement.
#pragma once

#include <cstdint>
#include <vector>

#include "core/minor_embedding/embedding_data.hpp"

namespace libkavit::minor_embedding {

// Per qubit: the variable whose chain holds it (-1 for none) and, once per
// coupler from it into another chain, that chain's variable.
struct QubitLink {
  std::int32_t variable = -1;
  std::vector<std::uint32_t> coupled_variables;
};

struct CliqueEmbeddingData {
  std::uint64_t variable_count = 0;
  // Per qubit of the solver: the owning variable, kNoOwner (-1 as a signed
  // number) for a qubit in no chain.
  std::vector<std::uint32_t> qubit_variable;
  std::vector<std::vector<std::uint32_t>> chains;
  // Per variable: the couplers of a spanning tree of its chain.
  std::vector<std::vector<NodePair>> chain_edges;
  std::vector<QubitLink> qubits;
  // couplers[i][j], i != j: (qubit of i, qubit of j) for every hardware
  // coupler between the chains; [j][i] the same pairs reversed.
  // couplers[i][i]: (q, q) for every qubit q of chain i.
  std::vector<std::vector<std::vector<NodePair>>> couplers;

  // Empties the record for n variables on a solver of `qubit_count` qubits.
  void Reset(std::uint64_t n, std::uint64_t qubit_count) {
    variable_count = n;
    qubit_variable.assign(qubit_count, kNoOwner);
    chains.clear();
    chains.reserve(n);
    chain_edges.clear();
    chain_edges.reserve(n);
    qubits.assign(qubit_count, QubitLink{});
    couplers.assign(n, std::vector<std::vector<NodePair>>(n));
  }

  // The reading interface shared with the other placements.
  std::uint64_t NumVariables() const noexcept { return variable_count; }
  const std::vector<std::uint32_t>& Chain(std::uint64_t i) const { return chains[i]; }
  const std::vector<NodePair>& ChainEdges(std::uint64_t i) const { return chain_edges[i]; }
  const std::vector<NodePair>& Couplers(std::uint32_t u, std::uint32_t v) const { return couplers[u][v]; }
  const std::vector<std::uint32_t>& Owners() const { return qubit_variable; }
};

}  // namespace libkavit::minor_embedding
