// A placement of logical variables on a hardware graph: each variable owns a
// chain of nodes, and each pair of variables is joined by zero or more
// couplers (hardware edges between a node of one chain and a node of the
// other). The king-graph layout and the D-Wave clique embeddings fill it; the
// embedded problem and the chain decoding read it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace libkavit::minor_embedding {

inline constexpr std::uint32_t kNoOwner = 0xFFFFFFFFu;

using NodePair = std::pair<std::uint32_t, std::uint32_t>;

// Raised when a placement cannot carry the problem: a coupling whose two
// chains touch nowhere would otherwise be dropped silently and a different
// problem solved.
class EmbeddingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct EmbeddingData {
  std::uint64_t n = 0;
  // Per hardware node: the variable whose chain holds it, kNoOwner if none.
  std::vector<std::uint32_t> owner;
  // Per variable: the nodes of its chain.
  std::vector<std::vector<std::uint32_t>> chains;
  // Per variable: edges between nodes of its chain that hold it together.
  std::vector<std::vector<NodePair>> chain_edges;
  // couplers[u][v], u != v: (node of u, node of v) pairs; couplers[v][u] the
  // same pairs reversed. couplers[u][u]: (q, q) for each node q carrying u's
  // linear coefficient.
  std::vector<std::vector<std::vector<NodePair>>> couplers;

  // The shared reading interface of a placement (see the annealed layout for
  // the other implementation).
  std::uint64_t NumVariables() const noexcept { return n; }
  const std::vector<std::uint32_t>& Chain(std::uint64_t i) const { return chains[i]; }
  const std::vector<NodePair>& ChainEdges(std::uint64_t i) const { return chain_edges[i]; }
  const std::vector<NodePair>& Couplers(std::uint32_t u, std::uint32_t v) const { return couplers[u][v]; }
  const std::vector<std::uint32_t>& Owners() const { return owner; }
};

}  // namespace libkavit::minor_embedding
