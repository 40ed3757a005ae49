// The fixed layout of at most 512 variables on the 512 x 512 king graph: in
// the top-left n x n square every chain runs down one cell per row, zigzagging
// so that every two chains meet on exactly one pair of horizontally adjacent
// cells. Computed arithmetically; the lattice graph is never built.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "core/minor_embedding/embedding_data.hpp"

namespace libkavit::minor_embedding {

inline constexpr std::uint32_t kKingGraphSide = 512;
inline constexpr std::uint32_t kKingGraphCells = kKingGraphSide * kKingGraphSide;
// Problems up to this size take the fixed layout.
inline constexpr std::uint64_t kMaxFixedLayout = 512;

inline std::uint32_t KingCell(std::uint32_t row, std::uint32_t column) noexcept {
  return row * kKingGraphSide + column;
}

inline void LayOutKingGraphChains(EmbeddingData& d) {
  const auto n = static_cast<std::uint32_t>(d.n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t top = KingCell(0, i), second = KingCell(1, i);
    d.chains[i] = {top, second};
    d.owner[top] = d.owner[second] = i;
    d.chain_edges[i].emplace_back(top, second);
    d.couplers[i][i].emplace_back(top, top);
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    auto& chain = d.chains[i];
    chain.reserve(n);
    std::uint32_t c = i;
    for (std::uint32_t m = 2; m < n; ++m) {
      const std::uint32_t last = chain.back();
      if (((m - 1) + c) % 2 == 1) c = c == 0 ? 0 : c - 1;
      else c = c == n - 1 ? n - 1 : c + 1;
      const std::uint32_t cell = KingCell(m, c);
      chain.push_back(cell);
      d.owner[cell] = i;
      d.chain_edges[i].emplace_back(last, cell);
    }
  }
  auto couple = [&d](std::uint32_t row, std::uint32_t column) {
    const std::uint32_t a = KingCell(row, column), b = KingCell(row, column + 1);
    const std::uint32_t u = d.owner[a], v = d.owner[b];
    d.couplers[u][v].emplace_back(a, b);
    d.couplers[v][u].emplace_back(b, a);
  };
  for (std::uint32_t r = 1; r < n; ++r)
    for (std::uint32_t c = 0; c + 1 < n; ++c)
      if ((r + c) % 2 == 1) couple(r, c);
  if (n >= 2)
    for (std::uint32_t c = 0; c + 1 < n; ++c)
      if (((n - 1) + c) % 2 == 0) couple(n - 1, c);
}

// The fixed-layout placement of n <= 512 variables.
inline EmbeddingData MakeKingGraphEmbeddingData(std::uint64_t n) {
  if (n > kMaxFixedLayout) throw std::invalid_argument("the fixed king-graph layout holds at most 512 variables");
  EmbeddingData d;
  d.n = n;
  d.owner.assign(kKingGraphCells, kNoOwner);
  d.chains.resize(n);
  d.chain_edges.resize(n);
  d.couplers.assign(n, std::vector<std::vector<NodePair>>(n));
  LayOutKingGraphChains(d);
  return d;
}

}  // namespace libkavit::minor_embedding
