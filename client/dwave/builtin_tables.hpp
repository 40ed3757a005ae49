// The built-in D-Wave solver tables: the hardware graphs of three known
// solvers and ready clique embeddings K1..Kmax for them, compiled in, so that
// a problem on a known solver is embedded without the D-Wave packages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/minor_embedding/clique_embedding_data.hpp"

namespace libkavit::client::dwave {

// The working graph of one solver: per qubit number its neighbours (an empty
// list for a qubit that does not work).
struct HardwareGraph {
  const std::uint32_t* offsets;     // qubit_count + 1 entries
  const std::uint32_t* neighbours;  // sorted per qubit
  std::uint64_t qubit_count;

  const std::uint32_t* begin(std::uint32_t q) const { return neighbours + offsets[q]; }
  const std::uint32_t* end(std::uint32_t q) const { return neighbours + offsets[q + 1]; }
  bool HasEdge(std::uint32_t a, std::uint32_t b) const;
};

// Clique embeddings K1..max_size: chain i of Kk is a list of qubit pairs, the
// couplers of a spanning tree of the chain, or the single pair (q, q) for a
// chain of one qubit.
struct CliqueEmbeddingFamily {
  const std::uint32_t* chain_offsets;  // per chain, in pairs, plus the end
  const std::uint32_t* pairs;          // two numbers a pair
  std::uint64_t max_size;

  std::size_t ChainIndex(std::uint64_t k, std::uint64_t i) const { return k * (k - 1) / 2 + i; }
  std::size_t PairBegin(std::uint64_t k, std::uint64_t i) const { return chain_offsets[ChainIndex(k, i)]; }
  std::size_t PairEnd(std::uint64_t k, std::uint64_t i) const { return chain_offsets[ChainIndex(k, i) + 1]; }
  minor_embedding::NodePair Pair(std::size_t p) const { return {pairs[2 * p], pairs[2 * p + 1]}; }
};

struct GraphRow {
  std::string solver_name;
  std::uint64_t qubit_count;
  const HardwareGraph* graph;
};

struct CliqueRow {
  std::string solver_name;
  const CliqueEmbeddingFamily* family;
};

// Both tables list "DW_2000Q_6", "DW_2000Q_VFYC_6" and "Advantage_system4.1",
// in that order; built once, read-only afterwards.
const std::vector<GraphRow>& graph_cache();
const std::vector<CliqueRow>& clique_embedding_cache();

// The clique embedding of n variables on a solver of the tables, or nothing
// when the tables do not know the name (matched exactly). Throws
// std::runtime_error when n exceeds the solver's largest clique.
std::optional<minor_embedding::CliqueEmbeddingData> FindCachedCliqueEmbedding(const std::string& solver_name,
                                                                              std::size_t n);

}  // namespace libkavit::client::dwave
