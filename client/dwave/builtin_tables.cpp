/*
 * Turns a solver name and a variable count into a ready clique embedding, expanding compact
 * constant tables into the per-qubit and per-chain lists of CliqueEmbeddingData. The name selects
 * a family of chains and a hardware graph. The chains settle which variable owns a qubit, and the
 * graph's neighbour lists then give the couplers between chains. The graph and family objects only
 * point into the constant arrays, so a lookup copies just the part it needs.
 */
#include "client/dwave/builtin_tables.hpp"

#include <algorithm>
#include <stdexcept>

namespace libkavit::client::dwave {

namespace {

#include "client/dwave/builtin_tables_data.inc"

// The size is deduced from a reference to the array, so passing a plain pointer fails to compile
// instead of giving a wrong count.
template <std::size_t N>
constexpr std::uint64_t CountOf(const std::uint32_t (&)[N]) {
  return N;
}

// The offsets hold one entry more than there are qubits, which lets end(q) read offsets[q + 1] for
// the last qubit too; hence the minus one.
const HardwareGraph kFull2000q{kFull2000qOffsets, kFull2000qNeighbours, CountOf(kFull2000qOffsets) - 1};
const HardwareGraph kWorking2000q{kWorking2000qOffsets, kWorking2000qNeighbours, CountOf(kWorking2000qOffsets) - 1};
const HardwareGraph kAdvantageGraph{kAdvantageOffsets, kAdvantageNeighbours, CountOf(kAdvantageOffsets) - 1};
const CliqueEmbeddingFamily kChimeraFamily{kChimeraCliquesChainOffsets, kChimeraCliquesPairs, 64};
const CliqueEmbeddingFamily kPegasusFamily{kPegasusCliquesChainOffsets, kPegasusCliquesPairs, 177};

// Kk has k chains, so K1..K64 have 64 * 65 / 2 = 2080, and one more entry closes the last:
// ChainIndex(64, 63) is 2079 and its end is entry 2080.
static_assert(CountOf(kChimeraCliquesChainOffsets) == 64 * 65 / 2 + 1);
static_assert(CountOf(kPegasusCliquesChainOffsets) == 177 * 178 / 2 + 1);

}  // namespace

// The search relies on sorted neighbour lists. Only a needs the range check, as it indexes the
// offsets; an unknown b is simply not found.
bool HardwareGraph::HasEdge(std::uint32_t a, std::uint32_t b) const {
  return a < qubit_count && std::binary_search(begin(a), end(a), b);
}

const std::vector<GraphRow>& graph_cache() {
  static const std::vector<GraphRow> rows{{"DW_2000Q_6", 2048, &kWorking2000q},
                                          {"DW_2000Q_VFYC_6", 2048, &kFull2000q},
                                          {"Advantage_system4.1", 5760, &kAdvantageGraph}};
  return rows;
}

const std::vector<CliqueRow>& clique_embedding_cache() {
  static const std::vector<CliqueRow> rows{{"DW_2000Q_6", &kChimeraFamily},
                                           {"DW_2000Q_VFYC_6", &kChimeraFamily},
                                           {"Advantage_system4.1", &kPegasusFamily}};
  return rows;
}

std::optional<minor_embedding::CliqueEmbeddingData> FindCachedCliqueEmbedding(const std::string& solver_name,
                                                                              std::size_t n) {
  using minor_embedding::kNoOwner;
  const auto& cliques = clique_embedding_cache();
  const auto row = std::find_if(cliques.begin(), cliques.end(),
                                [&](const CliqueRow& r) { return r.solver_name == solver_name; });
  if (row == cliques.end()) return std::nullopt;
  const CliqueEmbeddingFamily& family = *row->family;
  // Tested after the name, so an unknown solver gives nothing whatever n is, while a known one
  // throws.
  if (n > family.max_size) throw std::runtime_error("The polynomial size is too big to embed.");
  const auto& graphs = graph_cache();
  const auto grow = std::find_if(graphs.begin(), graphs.end(),
                                 [&](const GraphRow& r) { return r.solver_name == solver_name; });
  if (grow == graphs.end()) throw std::runtime_error("There is no graph cache.");
  const HardwareGraph& graph = *grow->graph;

  minor_embedding::CliqueEmbeddingData out;
  out.Reset(n, grow->qubit_count);
  if (n == 0) return out;
  // Chains first, so that each qubit's owner is known when the couplers
  // between chains are collected from the neighbour lists.
  for (std::uint32_t i = 0; i < n; ++i) {
    std::vector<std::uint32_t> chain;
    std::vector<minor_embedding::NodePair> edges;
    // For n = 3 and i = 1 the chain index is 3 * 2 / 2 + 1 = 4, past the three chains of K1 and K2
    // and chain 0 of K3.
    for (std::size_t p = family.PairBegin(n, i); p < family.PairEnd(n, i); ++p) {
      const auto pair = family.Pair(p);
      // Couplers of a tree share qubits, so a qubit is added at its first appearance only: (5, 9),
      // (9, 12) give 5, 9, 12.
      for (std::uint32_t q : {pair.first, pair.second})
        if (std::find(chain.begin(), chain.end(), q) == chain.end()) chain.push_back(q);
      if (pair.first != pair.second) edges.push_back(pair);
    }
    for (std::uint32_t q : chain) {
      out.qubit_variable[q] = i;
      out.qubits[q].variable = static_cast<std::int32_t>(i);
      out.couplers[i][i].emplace_back(q, q);
    }
    out.chains.push_back(std::move(chain));
    out.chain_edges.push_back(std::move(edges));
  }
  // Each pair of chains from the later one's side: a coupler (a, b) with b in
  // an earlier chain j is recorded in both directions.
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t a : out.chains[i]) {
      for (const std::uint32_t* b = graph.begin(a); b != graph.end(a); ++b) {
        const std::uint32_t j = out.qubit_variable[*b];
        // Free qubits, the chain's own and later chains are skipped. Taking a pair from its later
        // side alone keeps a coupler from being recorded twice.
        if (j == kNoOwner || j >= i) continue;
        out.couplers[i][j].emplace_back(a, *b);
        out.couplers[j][i].emplace_back(*b, a);
        out.qubits[a].coupled_variables.push_back(j);
        out.qubits[*b].coupled_variables.push_back(i);
      }
    }
  }
  return out;
}

}  // namespace libkavit::client::dwave
