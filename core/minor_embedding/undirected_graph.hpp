// A plain weighted graph with a fixed node count: the source graph of an
// embedding (one edge of weight 1 per interacting pair of variables) and the
// graph of which chains touch during the placement search. Weights live in
// one hash table keyed by the ordered pair, so a lookup takes constant time
// and memory grows with the arcs, not with the square of the node count.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/poly.hpp"

namespace libkavit::minor_embedding::internal {

class UndirectedGraph {
 public:
  UndirectedGraph() = default;
  explicit UndirectedGraph(std::size_t n) : adjacency_(n) {}

  std::size_t NumNodes() const noexcept { return adjacency_.size(); }
  const std::vector<std::uint32_t>& Adjacency(std::uint32_t u) const { return adjacency_[u]; }
  std::uint64_t ArcCount() const noexcept { return arcs_; }

  std::int32_t Weight(std::uint32_t u, std::uint32_t v) const {
    const auto it = weights_.find(Key(u, v));
    return it == weights_.end() ? 0 : it->second;
  }

  // Appends v to u's list and sets (not adds) the weight of u -> v.
  void AddArc(std::uint32_t u, std::uint32_t v, std::int32_t w) {
    adjacency_[u].push_back(v);
    weights_[Key(u, v)] = w;
    ++arcs_;
  }

  void SetWeight(std::uint32_t u, std::uint32_t v, std::int32_t w) { weights_[Key(u, v)] = w; }

  // Removes the first v from u's list and the first u from v's list, with
  // their weights; false when either is missing.
  bool RemoveEdge(std::uint32_t u, std::uint32_t v) {
    if (!RemoveArc(u, v)) return false;
    return RemoveArc(v, u);
  }

  void SortAdjacency() {
    for (auto& list : adjacency_) std::sort(list.begin(), list.end());
  }

  // One edge of weight 1 per term of exactly two variables.
  template <class V, class C>
  static UndirectedGraph FromQuadraticTerms(const Poly<V, C>& poly, std::size_t n) {
    UndirectedGraph g(n);
    g.weights_.reserve(poly.size() * 2);
    for (const auto& [t, c] : poly.terms) {
      if (t.size() != 2) continue;
      g.AddArc(t.indices[0], t.indices[1], 1);
      g.AddArc(t.indices[1], t.indices[0], 1);
    }
    return g;
  }

 private:
  static std::uint64_t Key(std::uint32_t u, std::uint32_t v) noexcept { return (std::uint64_t(u) << 32) | v; }

  bool RemoveArc(std::uint32_t u, std::uint32_t v) {
    auto& list = adjacency_[u];
    const auto it = std::find(list.begin(), list.end(), v);
    if (it == list.end()) return false;
    list.erase(it);
    weights_.erase(Key(u, v));
    --arcs_;
    return true;
  }

  std::vector<std::vector<std::uint32_t>> adjacency_;
  boost::unordered_flat_map<std::uint64_t, std::int32_t> weights_;
  std::uint64_t arcs_ = 0;
};

}  // namespace libkavit::minor_embedding::internal
