// The annealed placement of more than 512 logical variables on the 512 x 512
// king graph. A connected lattice-like graph is first drawn directly, each
// variable a one-cell chain at its distances from two corner nodes, when
// that puts no two variables on one cell; every coupling is then placed and
// no search runs. Otherwise the lattice is cut into chains along 512 zigzag paths (one per
// column of row 0, each visiting every row once); every variable owns one
// chain. The variables start on the better of two placements: a greedy one in
// breadth-first order, and a plane drawing of the graph matched to the
// lattice. Simulated annealing then maximises the number of interacting pairs
// whose chains touch, with two moves: swapping the chains of two variables,
// and handing the end cell of a chain to the chain that continues it along
// its path. Most proposals aim at couplings not yet realised, whose set is
// kept up to date move by move. A chain is therefore always a contiguous run
// of one path, held as a range of positions on it.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/minor_embedding/embedding_data.hpp"
#include "core/minor_embedding/king_graph_layout.hpp"
#include "core/minor_embedding/random_engine.hpp"
#include "core/minor_embedding/undirected_graph.hpp"
#include "core/poly.hpp"

namespace libkavit::minor_embedding {

// King-move geometry of the lattice, computed from the cell numbers.
struct KingLattice {
  static constexpr std::uint32_t kSide = kKingGraphSide;
  static constexpr std::uint32_t kCells = kKingGraphCells;

  // Direction code of the king move a -> b (0..7), 8 when not neighbours.
  static std::uint32_t Direction(std::uint32_t a, std::uint32_t b) noexcept {
    const std::int64_t dr = std::int64_t(b >> 9) - std::int64_t(a >> 9);
    const std::int64_t dc = std::int64_t(b & 511) - std::int64_t(a & 511);
    if (dr == -1) return dc == -1 ? 0 : dc == 0 ? 3 : dc == 1 ? 5 : 8;
    if (dr == 1) return dc == -1 ? 2 : dc == 0 ? 4 : dc == 1 ? 7 : 8;
    if (dr == 0) return dc == -1 ? 1 : dc == 1 ? 6 : 8;
    return 8;
  }

  // The neighbours of u in the lattice's adjacency order (lower cells
  // ascending, then u+511, u+512, u+1, u+513); returns their count.
  static int Neighbours(std::uint32_t u, std::uint32_t (&out)[8]) noexcept {
    const std::uint32_t r = u >> 9, c = u & 511;
    const bool up = r > 0, down = r + 1 < kSide, left = c > 0, right = c + 1 < kSide;
    int k = 0;
    if (up && left) out[k++] = u - 513;
    if (up) out[k++] = u - 512;
    if (up && right) out[k++] = u - 511;
    if (left) out[k++] = u - 1;
    if (down && left) out[k++] = u + 511;
    if (down) out[k++] = u + 512;
    if (right) out[k++] = u + 1;
    if (down && right) out[k++] = u + 513;
    return k;
  }
};

namespace internal {

// Per slot, the chains its chain touches and the number of king edges to
// each, in no particular order. All lists share two flat arrays, the slots
// apart from the weights: the scans of the search read only the slots, so
// a list of thirty contacts spans two or three cache lines, not scattered
// heap blocks. Each list has room to grow in place; one that outgrows it
// moves to the end of the arrays with twice the room. The space it leaves
// behind is never more than the room it has now, so the arrays stay within
// three times what the longest lists ever held.
class ContactLists {
 public:
  static constexpr std::uint32_t kHeadroom = 8;

  // From per-slot lists of (slot, weight).
  void Build(const std::vector<std::vector<std::pair<std::uint32_t, std::int32_t>>>& lists) {
    heads_.assign(lists.size(), Head{});
    std::size_t total = 0;
    for (const auto& l : lists) total += l.size() + kHeadroom;
    slots_.assign(total, 0);
    weights_.assign(total, 0);
    std::uint32_t at = 0;
    for (std::size_t s = 0; s < lists.size(); ++s) {
      heads_[s] = Head{at, static_cast<std::uint32_t>(lists[s].size()),
                       static_cast<std::uint32_t>(lists[s].size()) + kHeadroom};
      for (std::size_t i = 0; i < lists[s].size(); ++i) {
        slots_[at + i] = lists[s][i].first;
        weights_[at + i] = lists[s][i].second;
      }
      at += heads_[s].capacity;
    }
  }

  std::uint32_t Size(std::uint32_t s) const { return heads_[s].size; }
  const std::uint32_t* Slots(std::uint32_t s) const { return slots_.data() + heads_[s].offset; }

  std::int32_t Weight(std::uint32_t s, std::uint32_t t) const {
    const Head& h = heads_[s];
    const std::uint32_t* const first = slots_.data() + h.offset;
    for (std::uint32_t i = 0; i < h.size; ++i)
      if (first[i] == t) return weights_[h.offset + i];
    return 0;
  }

  // Changes the count of s's contacts with t by delta; an entry that falls
  // to 0 goes (the last entry takes its place), a new one goes last.
  void Adjust(std::uint32_t s, std::uint32_t t, std::int32_t delta) {
    Head& h = heads_[s];
    std::uint32_t* const first = slots_.data() + h.offset;
    for (std::uint32_t i = 0; i < h.size; ++i) {
      if (first[i] != t) continue;
      std::int32_t& w = weights_[h.offset + i];
      w += delta;
      if (w == 0) {
        const std::uint32_t last = h.offset + h.size - 1;
        first[i] = slots_[last];
        w = weights_[last];
        --h.size;
      }
      return;
    }
    if (h.size == h.capacity) Grow(s);
    Head& g = heads_[s];
    slots_[g.offset + g.size] = t;
    weights_[g.offset + g.size] = delta;
    ++g.size;
  }

 private:
  struct Head {
    std::uint32_t offset = 0, size = 0, capacity = 0;
  };

  void Grow(std::uint32_t s) {
    Head& h = heads_[s];
    const auto offset = static_cast<std::uint32_t>(slots_.size());
    const std::uint32_t capacity = 2 * h.capacity + kHeadroom;
    slots_.resize(slots_.size() + capacity);
    weights_.resize(weights_.size() + capacity);
    std::copy_n(slots_.begin() + h.offset, h.size, slots_.begin() + offset);
    std::copy_n(weights_.begin() + h.offset, h.size, weights_.begin() + offset);
    h.offset = offset;
    h.capacity = capacity;
  }

  std::vector<Head> heads_;
  std::vector<std::uint32_t> slots_;
  std::vector<std::int32_t> weights_;
};

}  // namespace internal

class KingGraphEmbedder {
 public:
  static constexpr std::uint64_t kNone = ~std::uint64_t(0);

  // A proposal that has no effect (no move could be formed).
  struct Move {
    bool valid = false;
    std::uint32_t a = 0, b = 0;
    std::int32_t gain = 0;
  };

  // Takes the source graph (n nodes, 512 < n <= 262144) and builds the
  // initial chains, touch graph, assignment and score. Once `stop()` returns
  // true the further starts, which only try to improve on the first, are
  // left out, so that an interrupt does not wait for them.
  explicit KingGraphEmbedder(internal::UndirectedGraph source)
      : KingGraphEmbedder(std::move(source), [] { return false; }) {}
  template <class Stop>
  KingGraphEmbedder(internal::UndirectedGraph source, Stop&& stop) : source_(std::move(source)) {
    n_ = source_.NumNodes();
    if (n_ <= kMaxFixedLayout || n_ > KingLattice::kCells)
      throw std::invalid_argument("the annealed king-graph placement takes 513 to 262144 variables");
    BuildAdjacency();
    LayOutChains();
    if (PlaceByDistances()) {
      BuildTouchGraph();
      RecountRealised();
      return;
    }
    BuildTouchGraph();
    AssignInitial();
    RecountRealised();
    // Each further start replaces the best so far only when it realises more.
    for (void (KingGraphEmbedder::*assign)() : {&KingGraphEmbedder::AssignByPlaneLayout, &KingGraphEmbedder::AssignByCuts}) {
      if (unrealised_.empty() || stop()) return;
      const auto best = placement_;
      const std::size_t best_missing = unrealised_.size();
      (this->*assign)();
      RecountRealised();
      if (unrealised_.size() > best_missing) {
        placement_ = best;
        for (std::uint32_t v = 0; v < n_; ++v) inverse_[placement_[v]] = v;
        RecountRealised();
      }
    }
  }

  std::uint64_t NumVariables() const noexcept { return n_; }
  std::int32_t Score() const noexcept { return score_; }
  std::uint32_t TargetCount() const noexcept { return target_count_; }
  std::uint64_t Sweeps() const noexcept { return sweeps_; }
  std::uint64_t Proposals() const noexcept { return proposals_; }
  const internal::UndirectedGraph& Source() const noexcept { return source_; }
  std::uint64_t Placement(std::uint32_t variable) const { return placement_[variable]; }
  std::uint32_t Inverse(std::uint64_t slot) const { return inverse_[slot]; }
  std::uint64_t Owner(std::uint32_t cell) const {
    return owner_[cell] == kNoOwner ? kNone : std::uint64_t(owner_[cell]);
  }

  // The cells of a slot's chain, front to back (top to bottom).
  std::vector<std::uint32_t> ChainOfSlot(std::uint64_t slot) const {
    const Range& r = ranges_[slot];
    return std::vector<std::uint32_t>(paths_[r.path].begin() + r.lo, paths_[r.path].begin() + r.hi + 1);
  }
  std::size_t ChainLength(std::uint64_t slot) const { return ranges_[slot].hi - ranges_[slot].lo + 1u; }

  // Where a slot's chain lies: the path and the first and last positions
  // on it, inclusive.
  struct Range {
    std::uint32_t path = 0;
    std::uint32_t lo = 0, hi = 0;
  };
  const Range& SpanOfSlot(std::uint64_t slot) const { return ranges_[slot]; }
  // The cells of a path, row 0 first; the paths cut the lattice into 512.
  const std::vector<std::uint32_t>& Path(std::uint32_t p) const { return paths_[p]; }
  std::size_t NumPaths() const noexcept { return paths_.size(); }

  // Number of king edges between the chains of two slots.
  std::int32_t TouchWeight(std::uint32_t s, std::uint32_t t) const { return contacts_.Weight(s, t); }
  std::size_t TouchDegree(std::uint32_t s) const { return contacts_.Size(s); }

  // Searches for at most time_limit_ms, the temperature falling linearly
  // with the elapsed time from t_start to t_end. Stops at once when every
  // source edge is realised or `stop()` returns true. The clock and `stop`
  // are consulted inside a sweep, so one long sweep cannot overrun the limit.
  // Draws come from `engine`; the overloads without one borrow the
  // process-wide sequence for the run (see EngineLoan), so that searches on
  // other threads can run meanwhile.
  template <class Stop>
  void Anneal(PcgXshRs32& engine, std::int64_t time_limit_ms, double t_start, double t_end, Stop&& stop) {
    // Draws happen only inside this call; the pointer never outlives it.
    struct Bind {
      PcgXshRs32*& slot;
      Bind(PcgXshRs32*& s, PcgXshRs32& e) : slot(s) { slot = &e; }
      ~Bind() { slot = nullptr; }
    } bind(rng_, engine);
    if (std::uint32_t(score_) == target_count_) return;
    pair_table_built_ = false;
    pair_table_.clear();
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const double limit_ns = static_cast<double>(time_limit_ms) * 1e6;
    auto elapsed_ns = [&] { return double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()); };
    auto temperature = [&](double at_ns) {
      if (limit_ns <= 0) return t_start;
      return t_start - std::min(1.0, at_ns / limit_ns) * (t_start - t_end);
    };
    double longest = 0, sweep_start = 0;
    for (;;) {
      const bool finished = Sweep(temperature(sweep_start), [&](double& t) {
        const double now = elapsed_ns();
        if (now >= limit_ns || stop()) return true;
        t = temperature(now);
        return false;
      });
      ++sweeps_;
      if (finished || std::uint32_t(score_) == target_count_) return;
      const double now = elapsed_ns();
      longest = std::max(longest, now - sweep_start);
      sweep_start = now;
      if (!(now + 1.2 * longest < limit_ns)) return;
    }
  }
  template <class Stop>
  void Anneal(std::int64_t time_limit_ms, double t_start, double t_end, Stop&& stop) {
    EngineLoan loan;
    Anneal(loan.engine(), time_limit_ms, t_start, t_end, stop);
  }
  void Anneal(std::int64_t time_limit_ms, double t_start, double t_end) {
    Anneal(time_limit_ms, t_start, t_end, [] { return false; });
  }

  // For u = v: the chain's lowest cell, as (a, a). For a source edge u-v: the
  // king edge between their chains with the lowest first cell (then lowest
  // second), oriented u's cell first; none when the chains do not touch.
  // Throws for u != v without a source edge.
  std::pair<bool, NodePair> PairEntry(std::uint32_t u, std::uint32_t v) const {
    if (u != v && !Adjacent(u, v)) throw std::invalid_argument("Input vertices are not adjacent");
    if (!pair_table_built_) BuildPairTable();
    const auto it = pair_table_.find(PairKey(u, v));
    if (it == pair_table_.end()) return {false, NodePair(0xFFFFFFFFu, 0xFFFFFFFFu)};
    if (u <= v) return {true, it->second};
    return {true, NodePair(it->second.second, it->second.first)};
  }

  // The change of the score if z and y exchanged their slots, worked out the
  // way relocation proposals work it out (without marking y's contacts).
  std::int32_t RelocationGainOf(std::uint32_t z, std::uint32_t y) {
    const auto t = static_cast<std::uint32_t>(placement_[y]);
    std::uint32_t count = 0;
    for (std::uint64_t k = offsets_[z]; k < offsets_[z + 1]; ++k)
      count += TouchWeight(static_cast<std::uint32_t>(placement_[neighbours_[k]]), t) != 0;
    MarkContacts(mark_z_, epoch_z_, static_cast<std::uint32_t>(placement_[z]));
    return RelocationGain(z, y, count, RealisedEdgesOf(z), epoch_z_);
  }

  // The score recounted from the chains' contacts (the search keeps it up to
  // date incrementally).
  std::int32_t ComputeScore() const {
    std::int32_t s = 0;
    for (std::uint32_t e = 0; e < target_count_; ++e)
      if (TouchWeight(static_cast<std::uint32_t>(placement_[edge_u_[e]]), static_cast<std::uint32_t>(placement_[edge_v_[e]])) != 0) ++s;
    return s;
  }

 private:
  static constexpr std::uint32_t kNotListed = 0xFFFFFFFFu;

  static std::uint64_t PairKey(std::uint32_t u, std::uint32_t v) noexcept {
    if (u > v) std::swap(u, v);
    return (std::uint64_t(u) << 32) | v;
  }

  // The next output of the search's engine.
  std::uint32_t Next() { return (*rng_)(); }

  // Bounded draw of k (0 < k) without modulo bias.
  std::uint32_t Draw(std::uint32_t k) {
    const std::uint32_t threshold = (0u - k) % k;
    for (;;) {
      const std::uint32_t x = Next();
      if (x >= threshold) return x % k;
    }
  }

  // The source graph as sorted, duplicate-free neighbour arrays (self loops
  // dropped: no placement could realise them), each entry carrying the id of
  // its edge.
  void BuildAdjacency() {
    offsets_.assign(n_ + 1, 0);
    for (std::uint32_t u = 0; u < n_; ++u) {
      auto list = source_.Adjacency(u);
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
      list.erase(std::remove(list.begin(), list.end(), u), list.end());
      offsets_[u + 1] = offsets_[u] + list.size();
      neighbours_.insert(neighbours_.end(), list.begin(), list.end());
    }
    edge_of_.assign(neighbours_.size(), 0);
    std::uint32_t m = 0;
    for (std::uint32_t u = 0; u < n_; ++u)
      for (std::uint64_t k = offsets_[u]; k < offsets_[u + 1]; ++k) {
        const std::uint32_t v = neighbours_[k];
        if (v < u) continue;
        edge_of_[k] = m;
        const auto first = neighbours_.begin() + std::ptrdiff_t(offsets_[v]);
        const auto last = neighbours_.begin() + std::ptrdiff_t(offsets_[v + 1]);
        edge_of_[std::uint64_t(std::lower_bound(first, last, u) - neighbours_.begin())] = m;
        edge_u_.push_back(u);
        edge_v_.push_back(v);
        ++m;
      }
    target_count_ = m;
  }

  std::uint32_t Degree(std::uint32_t u) const { return static_cast<std::uint32_t>(offsets_[u + 1] - offsets_[u]); }

  bool Adjacent(std::uint32_t u, std::uint32_t v) const {
    if (Degree(u) > Degree(v)) std::swap(u, v);
    const auto first = neighbours_.begin() + std::ptrdiff_t(offsets_[u]);
    const auto last = neighbours_.begin() + std::ptrdiff_t(offsets_[u + 1]);
    return std::binary_search(first, last, v);
  }

  void LayOutChains() {
    constexpr std::uint32_t S = KingLattice::kSide;
    // The path order: from the middle columns outwards.
    std::vector<std::uint32_t> order;
    order.reserve(S);
    for (std::uint32_t k = 0; k < S / 2; ++k) {
      order.push_back(S / 2 - 1 - k);
      order.push_back(S / 2 + k);
    }
    const std::uint64_t o = (n_ + 511) >> 9;
    const std::uint64_t q = S / o, r = S % o;
    const std::uint64_t lo = (o - r) >> 1, hi = lo + r;
    const std::uint64_t m = (n_ % 512) - 1;  // wraps to "no path joined" when n is a multiple of 512
    paths_.assign(S, {});
    owner_.assign(KingLattice::kCells, kNoOwner);
    position_.assign(KingLattice::kCells, 0);
    std::vector<Range> chains;
    chains.reserve(n_);
    for (std::uint32_t p = 0; p < S; ++p) {
      auto& path = paths_[p];
      path.reserve(S);
      std::uint32_t row = 0, col = order[p];
      for (std::uint32_t k = 0; k < S; ++k) {
        const std::uint32_t cell = row * S + col;
        path.push_back(cell);
        position_[cell] = k;
        if ((row + col) % 2 == 1) col = col < S - 1 ? col + 1 : S - 1;
        else col = col > 0 ? col - 1 : 0;
        ++row;
      }
      const bool join = p > m;
      std::uint32_t start = 0, end = 0;
      for (std::uint64_t seg = 0; seg < o; ++seg) {
        end += static_cast<std::uint32_t>((lo < seg && seg <= hi) ? q + 1 : q);
        // The middle segment of a joined path runs on into the next one.
        if (join && seg == ((o - 1) >> 1) && seg + 1 < o) continue;
        chains.push_back(Range{p, start, end - 1});
        start = end;
      }
    }
    // Slots are numbered by the lowest cell of their chain.
    std::sort(chains.begin(), chains.end(),
              [this](const Range& a, const Range& b) { return paths_[a.path][a.lo] < paths_[b.path][b.lo]; });
    if (chains.size() != n_) throw std::logic_error("king-graph layout produced a wrong number of chains");
    ranges_ = std::move(chains);
    multi_cell_ = 0;
    for (std::uint32_t s = 0; s < n_; ++s) {
      const Range& rg = ranges_[s];
      for (std::uint32_t k = rg.lo; k <= rg.hi; ++k) owner_[paths_[rg.path][k]] = s;
      if (rg.hi > rg.lo) ++multi_cell_;
    }
  }

  // Contacts counted over every king edge once; each list in increasing
  // slot order.
  void BuildTouchGraph() {
    boost::unordered_flat_map<std::uint64_t, std::int32_t> counts;
    counts.reserve(n_ * 8);
    std::uint32_t nb[8];
    for (std::uint32_t a = 0; a < KingLattice::kCells; ++a) {
      const std::uint32_t s = owner_[a];
      if (s == kNoOwner) continue;
      const int k = KingLattice::Neighbours(a, nb);
      for (int i = 0; i < k; ++i) {
        const std::uint32_t b = nb[i];
        if (b <= a) continue;
        const std::uint32_t t = owner_[b];
        if (t == s || t == kNoOwner) continue;
        ++counts[PairKey(s, t)];
      }
    }
    std::vector<std::pair<std::uint64_t, std::int32_t>> edges(counts.begin(), counts.end());
    std::sort(edges.begin(), edges.end());
    std::vector<std::vector<std::pair<std::uint32_t, std::int32_t>>> lists(n_);
    for (const auto& [key, w] : edges) {
      const auto d = static_cast<std::uint32_t>(key >> 32), i = static_cast<std::uint32_t>(key);
      lists[d].emplace_back(i, w);
      lists[i].emplace_back(d, w);
    }
    for (auto& list : lists) std::sort(list.begin(), list.end());
    contacts_.Build(lists);
  }

  // Breadth-first distances from `root` (kUnreached where it cannot reach).
  static constexpr std::uint32_t kUnreached = 0xFFFFFFFFu;
  std::vector<std::uint32_t> DistancesFrom(std::uint32_t root) const {
    std::vector<std::uint32_t> d(n_, kUnreached), queue;
    queue.reserve(n_);
    queue.push_back(root);
    d[root] = 0;
    for (std::size_t i = 0; i < queue.size(); ++i) {
      const std::uint32_t u = queue[i];
      for (std::uint64_t k = offsets_[u]; k < offsets_[u + 1]; ++k) {
        const std::uint32_t v = neighbours_[k];
        if (d[v] != kUnreached) continue;
        d[v] = d[u] + 1;
        queue.push_back(v);
      }
    }
    return d;
  }

  // A placement without search for lattice-like graphs. Along any edge the
  // distances from a fixed node change by at most one, so the map
  // v -> (distance from a, distance from b) sends every edge onto a king
  // move or onto a single cell. When it sends no two variables onto one
  // cell (a square grid with a and b two corners on one side, a triangular
  // lattice with a and b the ends of a side), one-cell chains at those
  // cells realise every coupling. The candidates for a and b are spread out
  // by farthest-point sampling, ties going to the lowest degree (corners);
  // every pair is tried. Cells off the drawing stay free. False, touching
  // nothing, when no pair works or the graph is not connected.
  bool PlaceByDistances() {
    constexpr int kCandidates = 8;
    constexpr std::uint32_t S = KingLattice::kSide;
    std::vector<std::uint32_t> roots;
    std::vector<std::vector<std::uint32_t>> dist;  // per root
    auto distances = [&](std::uint32_t root) -> const std::vector<std::uint32_t>& {
      const auto at = std::find(roots.begin(), roots.end(), root);
      if (at != roots.end()) return dist[std::size_t(at - roots.begin())];
      roots.push_back(root);
      dist.push_back(DistancesFrom(root));
      return dist.back();
    };
    std::uint32_t next = 0;
    {
      // The first sample: a node farthest from node 0.
      const auto d0 = DistancesFrom(0);
      for (std::uint32_t u = 0; u < n_; ++u) {
        if (d0[u] == kUnreached) return false;
        if (d0[u] > d0[next] || (d0[u] == d0[next] && Degree(u) < Degree(next))) next = u;
      }
    }
    // The corners of a lattice longer than wide are not the nodes farthest
    // apart but those of least degree: the classes of lowest degree join the
    // candidates while they hold few nodes.
    std::vector<std::uint32_t> by_degree(n_);
    std::iota(by_degree.begin(), by_degree.end(), 0u);
    std::stable_sort(by_degree.begin(), by_degree.end(),
                     [this](std::uint32_t x, std::uint32_t y) { return Degree(x) < Degree(y); });
    for (std::size_t lowest = 0; lowest < n_;) {
      std::size_t end = lowest;
      while (end < n_ && Degree(by_degree[end]) == Degree(by_degree[lowest])) ++end;
      if (end > std::size_t(kCandidates)) break;
      for (; lowest < end; ++lowest) distances(by_degree[lowest]);
    }
    std::vector<std::uint32_t> nearest(n_, kUnreached);
    for (int c = 0; c < kCandidates; ++c) {
      const auto& d = distances(next);
      for (std::uint32_t u = 0; u < n_; ++u) nearest[u] = std::min(nearest[u], d[u]);
      std::uint32_t best = next;
      for (std::uint32_t u = 0; u < n_; ++u)
        if (nearest[u] > nearest[best] || (nearest[u] == nearest[best] && Degree(u) < Degree(best))) best = u;
      if (nearest[best] == 0) break;  // every node is a sample already
      next = best;
    }
    std::vector<std::uint32_t> taken(KingLattice::kCells, 0);
    std::uint32_t stamp = 0;
    const std::vector<std::uint32_t>* rows = nullptr;
    const std::vector<std::uint32_t>* columns = nullptr;
    for (std::size_t a = 0; a < dist.size() && !rows; ++a)
      for (std::size_t b = a + 1; b < dist.size() && !rows; ++b) {
        ++stamp;
        bool injective = true;
        for (std::uint32_t u = 0; u < n_ && injective; ++u) {
          const std::uint32_t r = dist[a][u], c = dist[b][u];
          if (r >= S || c >= S) injective = false;
          else if (taken[r * S + c] == stamp) injective = false;
          else taken[r * S + c] = stamp;
        }
        if (injective) {
          rows = &dist[a];
          columns = &dist[b];
        }
      }
    if (!rows) return false;
    // One-cell chains on the paths through the drawn cells, slots numbered
    // by their cell.
    std::vector<std::uint32_t> path_of(KingLattice::kCells);
    for (std::uint32_t p = 0; p < paths_.size(); ++p)
      for (const std::uint32_t cell : paths_[p]) path_of[cell] = p;
    std::vector<std::uint32_t> cells(n_);
    for (std::uint32_t u = 0; u < n_; ++u) cells[u] = (*rows)[u] * S + (*columns)[u];
    std::vector<std::uint32_t> by_cell(n_);
    std::iota(by_cell.begin(), by_cell.end(), 0u);
    std::sort(by_cell.begin(), by_cell.end(), [&cells](std::uint32_t x, std::uint32_t y) { return cells[x] < cells[y]; });
    std::fill(owner_.begin(), owner_.end(), kNoOwner);
    placement_.assign(n_, 0);
    inverse_.assign(n_, 0);
    for (std::uint32_t s = 0; s < n_; ++s) {
      const std::uint32_t u = by_cell[s], cell = cells[u];
      ranges_[s] = Range{path_of[cell], position_[cell], position_[cell]};
      owner_[cell] = s;
      placement_[u] = s;
      inverse_[s] = u;
    }
    multi_cell_ = 0;
    stamps_.assign(n_, 0);
    mark_z_.assign(n_, 0);
    mark_y_.assign(n_, 0);
    counts_.assign(n_, 0);
    return true;
  }

  // Position of cell (row, column) along a Hilbert curve over the lattice:
  // cells close on the curve are close on the lattice.
  static std::uint32_t HilbertIndex(std::uint32_t row, std::uint32_t column) noexcept {
    std::uint32_t d = 0;
    for (std::uint32_t s = KingLattice::kSide / 2; s > 0; s /= 2) {
      const std::uint32_t rx = (column & s) != 0, ry = (row & s) != 0;
      d += s * s * ((3 * rx) ^ ry);
      if (ry == 0) {
        if (rx == 1) {
          column = KingLattice::kSide - 1 - column;
          row = KingLattice::kSide - 1 - row;
        }
        std::swap(row, column);
      }
    }
    return d;
  }

  // The variables in breadth-first order, each component from a node far
  // from where it starts (a second search from the last node the first
  // reached), so that neighbours come close together.
  // With `parity`, also each variable's depth in its search, modulo 2.
  std::vector<std::uint32_t> TraversalOrder(std::vector<char>* parity = nullptr) const {
    std::vector<std::uint32_t> order;
    order.reserve(n_);
    std::vector<char> seen(n_, 0), probe(n_, 0);
    std::vector<std::uint32_t> scratch;
    auto bfs = [this, parity](std::uint32_t root, std::vector<char>& mark, std::vector<std::uint32_t>& out,
                              bool record) {
      const std::size_t begin = out.size();
      out.push_back(root);
      mark[root] = 1;
      if (record) (*parity)[root] = 0;
      for (std::size_t i = begin; i < out.size(); ++i) {
        const std::uint32_t u = out[i];
        for (std::uint64_t k = offsets_[u]; k < offsets_[u + 1]; ++k) {
          const std::uint32_t v = neighbours_[k];
          if (mark[v]) continue;
          mark[v] = 1;
          if (record) (*parity)[v] = char(1 - (*parity)[u]);
          out.push_back(v);
        }
      }
    };
    if (parity) parity->assign(n_, 0);
    for (std::uint32_t root = 0; root < n_; ++root) {
      if (seen[root]) continue;
      scratch.clear();
      bfs(root, probe, scratch, false);
      bfs(scratch.back(), seen, order, parity != nullptr);
    }
    return order;
  }

  // Plane coordinates of the variables by pivot multidimensional scaling:
  // breadth-first distances from a few spread-out pivots, double centred,
  // projected on their two main axes. Graphs with a plane-like structure
  // come out close to their natural drawing.
  template <class Neighbours>
  std::vector<std::array<float, 2>> PlaneCoordinates(std::uint32_t start, Neighbours&& each_neighbour) const {
    const std::uint32_t k = static_cast<std::uint32_t>(std::min<std::uint64_t>(n_, n_ > 65536 ? 16 : 32));
    std::vector<float> dist(std::size_t(n_) * k);
    std::vector<std::uint32_t> d(n_), queue;
    queue.reserve(n_);
    std::vector<std::uint32_t> closest(n_, ~0u);
    std::uint32_t pivot = start;
    for (std::uint32_t j = 0; j < k; ++j) {
      std::fill(d.begin(), d.end(), ~0u);
      queue.clear();
      queue.push_back(pivot);
      d[pivot] = 0;
      for (std::size_t i = 0; i < queue.size(); ++i) {
        const std::uint32_t u = queue[i];
        each_neighbour(u, [&](std::uint32_t v) {
          if (d[v] == ~0u) {
            d[v] = d[u] + 1;
            queue.push_back(v);
          }
        });
      }
      const std::uint32_t far = d[queue.back()] + 1;  // for nodes out of reach
      std::uint32_t next = pivot, best = 0;
      for (std::uint32_t u = 0; u < n_; ++u) {
        const std::uint32_t du = d[u] == ~0u ? far : d[u];
        dist[std::size_t(u) * k + j] = float(du) * float(du);
        closest[u] = std::min(closest[u], du);
        if (closest[u] > best) {
          best = closest[u];
          next = u;
        }
      }
      pivot = next;
    }
    // Double centring.
    std::vector<double> column(k, 0.0);
    double grand = 0;
    for (std::uint32_t u = 0; u < n_; ++u)
      for (std::uint32_t j = 0; j < k; ++j) column[j] += dist[std::size_t(u) * k + j];
    for (std::uint32_t j = 0; j < k; ++j) {
      column[j] /= double(n_);
      grand += column[j];
    }
    grand /= double(k);
    for (std::uint32_t u = 0; u < n_; ++u) {
      float* row = &dist[std::size_t(u) * k];
      double mean = 0;
      for (std::uint32_t j = 0; j < k; ++j) mean += row[j];
      mean /= double(k);
      for (std::uint32_t j = 0; j < k; ++j) row[j] = float(-0.5 * (row[j] - mean - column[j] + grand));
    }
    // The two main axes of C^T C by power iteration with deflation.
    std::vector<double> m(std::size_t(k) * k, 0.0);
    for (std::uint32_t u = 0; u < n_; ++u) {
      const float* row = &dist[std::size_t(u) * k];
      for (std::uint32_t a = 0; a < k; ++a)
        for (std::uint32_t b = 0; b < k; ++b) m[a * k + b] += double(row[a]) * row[b];
    }
    std::vector<std::vector<double>> axes;
    for (int axis = 0; axis < 2; ++axis) {
      std::vector<double> v(k), w(k);
      for (std::uint32_t a = 0; a < k; ++a) v[a] = 1.0 + 0.01 * a * (axis + 1);
      for (int it = 0; it < 200; ++it) {
        for (std::uint32_t a = 0; a < k; ++a) {
          double sum = 0;
          for (std::uint32_t b = 0; b < k; ++b) sum += m[a * k + b] * v[b];
          w[a] = sum;
        }
        for (const auto& prior : axes) {
          double dot = 0;
          for (std::uint32_t a = 0; a < k; ++a) dot += w[a] * prior[a];
          for (std::uint32_t a = 0; a < k; ++a) w[a] -= dot * prior[a];
        }
        double norm = 0;
        for (double x : w) norm += x * x;
        norm = std::sqrt(norm);
        if (norm == 0) break;
        for (std::uint32_t a = 0; a < k; ++a) v[a] = w[a] / norm;
      }
      axes.push_back(v);
    }
    std::vector<std::array<float, 2>> xy(n_);
    for (std::uint32_t u = 0; u < n_; ++u) {
      const float* row = &dist[std::size_t(u) * k];
      for (int axis = 0; axis < 2; ++axis) {
        double sum = 0;
        for (std::uint32_t a = 0; a < k; ++a) sum += row[a] * axes[axis][a];
        xy[u][axis] = float(sum);
      }
    }
    return xy;
  }

  // Matches variables to slots by recursive bisection: the slots are split
  // in two halves across their wider extent, the variables of each family
  // across the wider extent of all of them in the plane, in the proportions
  // of the two halves' families; the lower half goes to the lower half, and
  // so on down to one variable per slot.
  struct Bisection {
    const std::vector<std::array<float, 2>>& xy;       // per variable
    const std::vector<std::array<float, 2>>& centres;  // per slot
    const std::vector<char>& slot_family;
    std::vector<std::uint64_t>& placement;
    std::vector<std::uint32_t>& inverse;
    int swap_axes;

    template <class Items>
    static int WiderAxis(const std::vector<std::array<float, 2>>& at, const Items& items) {
      float lo[2] = {3e38f, 3e38f}, hi[2] = {-3e38f, -3e38f};
      items([&](std::uint32_t i) {
        for (int a = 0; a < 2; ++a) {
          lo[a] = std::min(lo[a], at[i][a]);
          hi[a] = std::max(hi[a], at[i][a]);
        }
      });
      return hi[1] - lo[1] > hi[0] - lo[0] ? 1 : 0;
    }

    // Halves the slots across their wider extent, the lower half first;
    // returns that axis and the number of slots of each family in the
    // lower half.
    struct Halves {
      int axis;
      std::size_t half, low0, low1;
    };
    static Halves HalveSlots(const std::vector<std::array<float, 2>>& centres, const std::vector<char>& slot_family,
                             std::uint32_t* slots, std::size_t count) {
      const int axis = WiderAxis(centres, [&](auto&& f) {
        for (std::size_t i = 0; i < count; ++i) f(slots[i]);
      });
      const std::size_t half = count / 2;
      std::nth_element(slots, slots + half, slots + count,
                       [&](std::uint32_t a, std::uint32_t b) { return centres[a][axis] < centres[b][axis]; });
      std::size_t low0 = 0;
      for (std::size_t i = 0; i < half; ++i) low0 += slot_family[slots[i]] == 0;
      return Halves{axis, half, low0, half - low0};
    }

    void operator()(std::uint32_t* slots, std::size_t count, std::uint32_t* vars0, std::size_t n0,
                    std::uint32_t* vars1, std::size_t n1) const {
      if (count == 1) {
        const std::uint32_t v = n0 == 1 ? vars0[0] : vars1[0];
        placement[v] = slots[0];
        inverse[slots[0]] = v;
        return;
      }
      const auto [slot_axis, half, low0, low1] = HalveSlots(centres, slot_family, slots, count);
      // The pairing of axes is fixed for the whole recursion so that
      // neighbouring halves keep the same orientation.
      const int var_axis = slot_axis ^ swap_axes;
      auto by_axis = [&](std::uint32_t a, std::uint32_t b) { return xy[a][var_axis] < xy[b][var_axis]; };
      if (low0 < n0) std::nth_element(vars0, vars0 + low0, vars0 + n0, by_axis);
      if (low1 < n1) std::nth_element(vars1, vars1 + low1, vars1 + n1, by_axis);
      (*this)(slots, half, vars0, low0, vars1, low1);
      (*this)(slots + half, count - half, vars0 + low0, n0 - low0, vars1 + low1, n1 - low1);
    }
  };

  // Per slot the centre of its chain in the frame turned 45 degrees (row +
  // column, row - column), in which both families run along the axes, and
  // its family; returns the number of slots of family 0.
  std::size_t SlotCentres(std::vector<std::array<float, 2>>& centres, std::vector<char>& slot_family) const {
    centres.assign(n_, {});
    slot_family.assign(n_, 0);
    std::size_t family0 = 0;
    for (std::uint32_t s = 0; s < n_; ++s) {
      const Range& r = ranges_[s];
      double u = 0, v = 0;
      std::uint32_t odd = 0;
      for (std::uint32_t k = r.lo; k <= r.hi; ++k) {
        const std::uint32_t cell = paths_[r.path][k], row = cell >> 9, col = cell & 511;
        u += row + col;
        v += double(row) - double(col);
        odd += (row + col) & 1u;
      }
      const double len = r.hi - r.lo + 1.0;
      centres[s] = {float(u / len), float(v / len)};
      slot_family[s] = 2 * odd >= len ? 1 : 0;
      family0 += slot_family[s] == 0;
    }
    return family0;
  }

  // A two-colouring that cuts many edges, with `family0` variables of colour
  // 0: breadth-first parity, improved by moving variables to the colour
  // opposite most of their neighbours, then balanced by moving the
  // variables that cost least.
  std::vector<char> BalancedColouring(std::size_t family0, std::uint32_t* start = nullptr) const {
    std::vector<char> colour;
    const std::uint32_t first = TraversalOrder(&colour).front();
    if (start) *start = first;
    auto same = [&](std::uint32_t u) {
      std::int32_t c = 0;
      for (std::uint64_t e = offsets_[u]; e < offsets_[u + 1]; ++e) c += colour[neighbours_[e]] == colour[u] ? 1 : -1;
      return c;  // what moving u to the other colour gains
    };
    for (int pass = 0; pass < 4; ++pass)
      for (std::uint32_t u = 0; u < n_; ++u)
        if (same(u) > 0) colour[u] = char(1 - colour[u]);
    std::size_t count0 = 0;
    for (std::uint32_t u = 0; u < n_; ++u) count0 += colour[u] == 0;
    if (count0 != family0) {
      const char from = count0 > family0 ? 0 : 1;
      std::size_t excess = count0 > family0 ? count0 - family0 : family0 - count0;
      std::vector<std::pair<std::int32_t, std::uint32_t>> cost;
      for (std::uint32_t u = 0; u < n_; ++u)
        if (colour[u] == from) cost.emplace_back(-same(u), u);
      std::sort(cost.begin(), cost.end());
      for (std::size_t i = 0; i < excess; ++i) colour[cost[i].second] = char(1 - from);
    }
    return colour;
  }

  // The number of source edges whose chains touch under the placement.
  std::int64_t CountRealised() const {
    std::int64_t score = 0;
    for (std::uint32_t e = 0; e < target_count_; ++e)
      score += TouchWeight(static_cast<std::uint32_t>(placement_[edge_u_[e]]),
                           static_cast<std::uint32_t>(placement_[edge_v_[e]])) != 0;
    return score;
  }

  // The chains fall in two families: those running down-right and those
  // running down-left. Two chains of different families touch where they
  // cross, two of the same family only where they run side by side, so
  // interacting variables are best put on different families, and close.
  // The variables get plane coordinates and a two-colouring that cuts many
  // edges; each colour is matched to one family of slots, the slots placed
  // by their centres.
  void AssignByPlaneLayout() {
    std::vector<std::array<float, 2>> centres;
    std::vector<char> slot_family;
    const std::size_t family0 = SlotCentres(centres, slot_family);
    std::uint32_t start = 0;
    const std::vector<char> colour = BalancedColouring(family0, &start);
    const auto xy = PlaneCoordinates(start, [this](std::uint32_t u, auto&& f) {
      for (std::uint64_t e = offsets_[u]; e < offsets_[u + 1]; ++e) f(neighbours_[e]);
    });
    std::vector<std::uint32_t> slots(n_), vars0, vars1;
    for (std::uint32_t u = 0; u < n_; ++u) (colour[u] == 0 ? vars0 : vars1).push_back(u);
    const int swap_axes = Bisection::WiderAxis(centres, [&](auto&& f) {
      for (std::uint32_t i = 0; i < n_; ++i) f(i);
    });
    // The plane's drawing has no preferred direction: try it turned by a
    // few angles and keep the turn that realises most edges (one turn only
    // for very large graphs, whose construction time would tell).
    std::vector<std::array<float, 2>> turned(n_);
    std::vector<std::uint64_t> best_placement;
    std::int64_t best_score = -1;
    const int turns = n_ > 65536 ? 1 : kTurns;
    for (int step = 0; step < turns; ++step) {
      const double angle = 3.141592653589793 * step / turns;
      const float c = float(std::cos(angle)), sn = float(std::sin(angle));
      for (std::uint32_t u = 0; u < n_; ++u) turned[u] = {c * xy[u][0] - sn * xy[u][1], sn * xy[u][0] + c * xy[u][1]};
      std::iota(slots.begin(), slots.end(), 0u);
      Bisection{turned, centres, slot_family, placement_, inverse_, swap_axes}(
          slots.data(), n_, vars0.data(), vars0.size(), vars1.data(), vars1.size());
      const std::int64_t score = CountRealised();
      if (score > best_score) {
        best_score = score;
        best_placement = placement_;
      }
    }
    placement_ = best_placement;
    for (std::uint32_t v = 0; v < n_; ++v) inverse_[placement_[v]] = v;
  }

  // Matches variables to slots by recursive bisection of the graph itself:
  // the slots are halved across their wider extent as in the plane
  // placement, and the variables of each family split in the same
  // proportions into two sides with few edges between them, grown
  // breadth-first from a peripheral variable and improved by single moves. On
  // graphs without a plane-like structure (expanders) coordinates say
  // nothing, while a small cut at every level still keeps most neighbours
  // in nearby blocks of the lattice.
  struct CutBisection {
    const KingGraphEmbedder& g;
    const std::vector<std::array<float, 2>>& centres;  // per slot
    const std::vector<char>& slot_family;
    const std::vector<char>& colour;  // per variable
    std::vector<std::uint64_t>& placement;
    std::vector<std::uint32_t>& inverse;
    // Per variable: the split that last took it in, and its side there.
    std::vector<std::uint32_t> member;
    std::vector<char> low;
    std::vector<std::uint32_t> queue;
    std::vector<std::int32_t> key;
    std::vector<std::pair<std::int32_t, std::uint32_t>> heap;
    std::uint32_t split = 0;
    // Per variable: the refinement pass that last moved it.
    std::vector<std::uint32_t> locked;
    std::uint32_t pass_stamp = 0;
    std::vector<std::uint32_t> moves;

    bool In(std::uint32_t v) const { return member[v] == split; }

    // What moving v to the other side changes in the cut (negative: fewer
    // edges across), counting the edges inside the split only.
    std::int32_t Gain(std::uint32_t v) const {
      std::int32_t gain = 0;
      for (std::uint64_t k = g.offsets_[v]; k < g.offsets_[v + 1]; ++k) {
        const std::uint32_t u = g.neighbours_[k];
        if (In(u)) gain += low[u] != low[v] ? 1 : -1;
      }
      return gain;
    }

    // Puts the variables of the low side first in each list: want[c] of
    // colour c.
    void Split(std::uint32_t* vars0, std::size_t n0, std::size_t want0, std::uint32_t* vars1, std::size_t n1,
               std::size_t want1) {
      if (++split == 0) {
        std::fill(member.begin(), member.end(), 0u);
        split = 1;
      }
      std::uint32_t* lists[2] = {vars0, vars1};
      const std::size_t sizes[2] = {n0, n1};
      for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < sizes[c]; ++i) {
          member[lists[c][i]] = split;
          low[lists[c][i]] = 0;
        }
      std::size_t need[2] = {want0, want1};
      // A peripheral start: the last variable a search inside the split
      // reaches.
      auto search = [&](std::uint32_t root) {
        queue.clear();
        queue.push_back(root);
        std::vector<char>& seen = low;  // reused as the visited mark
        seen[root] = 1;
        for (std::size_t i = 0; i < queue.size(); ++i) {
          const std::uint32_t v = queue[i];
          for (std::uint64_t k = g.offsets_[v]; k < g.offsets_[v + 1]; ++k) {
            const std::uint32_t u = g.neighbours_[k];
            if (!In(u) || seen[u]) continue;
            seen[u] = 1;
            queue.push_back(u);
          }
        }
      };
      const std::uint32_t first = n0 != 0 ? vars0[0] : vars1[0];
      search(first);
      const std::uint32_t root = queue.back();
      for (std::uint32_t v : queue) low[v] = 0;
      // Grown from the peripheral variable, each step taking the variable
      // that adds least to the cut (most neighbours already on the low side
      // against fewest elsewhere), restarting from the next variable left
      // over while the low side still wants some.
      for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < sizes[c]; ++i) {
          const std::uint32_t v = lists[c][i];
          std::int32_t d = 0;
          for (std::uint64_t k = g.offsets_[v]; k < g.offsets_[v + 1]; ++k) d += In(g.neighbours_[k]);
          key[v] = -d;
        }
      heap.clear();
      auto take = [&](std::uint32_t v) {
        low[v] = 1;
        --need[std::size_t(colour[v])];
        for (std::uint64_t k = g.offsets_[v]; k < g.offsets_[v + 1]; ++k) {
          const std::uint32_t u = g.neighbours_[k];
          if (!In(u) || low[u] || need[std::size_t(colour[u])] == 0) continue;
          key[u] += 2;
          heap.push_back({key[u], u});
          std::push_heap(heap.begin(), heap.end());
        }
      };
      std::size_t next = 0;
      const std::size_t total = n0 + n1;
      auto at = [&](std::size_t i) { return i < n0 ? vars0[i] : vars1[i - n0]; };
      if (need[std::size_t(colour[root])] != 0) take(root);
      while (need[0] != 0 || need[1] != 0) {
        std::uint32_t v = kNotListed;
        while (!heap.empty()) {
          std::pop_heap(heap.begin(), heap.end());
          const auto [k, u] = heap.back();
          heap.pop_back();
          if (!low[u] && k == key[u] && need[std::size_t(colour[u])] != 0) {
            v = u;
            break;
          }
        }
        while (v == kNotListed && next < total) {
          const std::uint32_t u = at(next++);
          if (!low[u] && need[std::size_t(colour[u])] != 0) v = u;
        }
        if (v == kNotListed) break;
        take(v);
      }
      Refine(lists, sizes, want0, want1);
      for (int c = 0; c < 2; ++c)
        std::stable_partition(lists[c], lists[c] + sizes[c], [this](std::uint32_t v) { return low[v] != 0; });
    }

    // Single moves between the sides, best first (Fiduccia-Mattheyses):
    // each pass moves every variable at most once, letting the number of
    // each colour on the low side stray from its target by a small slack,
    // and keeps the prefix of moves that left the smallest cut; passes
    // repeat while they shrink it. Single moves find what exchanges of
    // equal colour miss: a group that is better off on the other side only
    // as a whole. The exact proportions are restored at the end by moving
    // the variables that cost least.
    void Refine(std::uint32_t* const lists[2], const std::size_t sizes[2], std::size_t want0, std::size_t want1) {
      const std::size_t total = sizes[0] + sizes[1];
      if (total < 4) return;
      const std::int64_t want[2] = {std::int64_t(want0), std::int64_t(want1)};
      const std::int64_t slack = std::max<std::int64_t>(1, std::int64_t(total / 64));
      std::int64_t lowc[2] = {0, 0};
      for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < sizes[c]; ++i) {
          const std::uint32_t v = lists[c][i];
          lowc[c] += low[v];
          key[v] = Gain(v);
        }
      auto within = [&](const std::int64_t (&l)[2]) {
        return std::abs(l[0] - want[0]) <= slack && std::abs(l[1] - want[1]) <= slack;
      };
      auto flip = [&](std::uint32_t v) {
        const char side = char(1 - low[v]);
        low[v] = side;
        lowc[std::size_t(colour[v])] += side ? 1 : -1;
        key[v] = -key[v];
        for (std::uint64_t k = g.offsets_[v]; k < g.offsets_[v + 1]; ++k) {
          const std::uint32_t u = g.neighbours_[k];
          if (In(u)) key[u] += low[u] == side ? -2 : 2;
        }
      };
      for (int pass = 0; pass < 8; ++pass) {
        if (++pass_stamp == 0) {
          std::fill(locked.begin(), locked.end(), 0u);
          pass_stamp = 1;
        }
        heap.clear();
        for (int c = 0; c < 2; ++c)
          for (std::size_t i = 0; i < sizes[c]; ++i) heap.push_back({key[lists[c][i]], lists[c][i]});
        std::make_heap(heap.begin(), heap.end());
        moves.clear();
        std::int64_t cut_change = 0, best_change = 0;
        std::size_t best_prefix = 0;
        std::int64_t best_off = std::abs(lowc[0] - want[0]) + std::abs(lowc[1] - want[1]);
        std::size_t since_best = 0;
        const std::size_t patience = std::max<std::size_t>(50, total / 8);
        while (!heap.empty() && since_best < patience) {
          std::pop_heap(heap.begin(), heap.end());
          const auto [k, v] = heap.back();
          heap.pop_back();
          if (locked[v] == pass_stamp || k != key[v]) continue;
          std::int64_t after[2] = {lowc[0], lowc[1]};
          after[std::size_t(colour[v])] += low[v] ? -1 : 1;
          if (!within(after)) continue;
          locked[v] = pass_stamp;
          cut_change -= k;
          flip(v);
          moves.push_back(v);
          for (std::uint64_t e = g.offsets_[v]; e < g.offsets_[v + 1]; ++e) {
            const std::uint32_t u = g.neighbours_[e];
            if (In(u) && locked[u] != pass_stamp) heap.push_back({key[u], u}), std::push_heap(heap.begin(), heap.end());
          }
          const std::int64_t off = std::abs(lowc[0] - want[0]) + std::abs(lowc[1] - want[1]);
          if (cut_change < best_change || (cut_change == best_change && off < best_off)) {
            best_change = cut_change;
            best_off = off;
            best_prefix = moves.size();
            since_best = 0;
          } else {
            ++since_best;
          }
        }
        for (std::size_t i = moves.size(); i > best_prefix; --i) flip(moves[i - 1]);
        if (best_prefix == 0) break;
      }
      // Back to the exact proportions: per colour, the variables on the
      // crowded side that cost least cross over, one at a time.
      for (int c = 0; c < 2; ++c)
        while (lowc[c] != want[c]) {
          const char from = lowc[c] > want[c] ? 1 : 0;
          std::uint32_t best = kNotListed;
          for (std::size_t i = 0; i < sizes[c]; ++i) {
            const std::uint32_t v = lists[c][i];
            if (low[v] == from && (best == kNotListed || key[v] > key[best])) best = v;
          }
          flip(best);
        }
    }

    void operator()(std::uint32_t* slots, std::size_t count, std::uint32_t* vars0, std::size_t n0,
                    std::uint32_t* vars1, std::size_t n1) {
      if (count == 1) {
        const std::uint32_t v = n0 == 1 ? vars0[0] : vars1[0];
        placement[v] = slots[0];
        inverse[slots[0]] = v;
        return;
      }
      const auto [axis, half, low0, low1] = Bisection::HalveSlots(centres, slot_family, slots, count);
      Split(vars0, n0, low0, vars1, n1, low1);
      (*this)(slots, half, vars0, low0, vars1, low1);
      (*this)(slots + half, count - half, vars0 + low0, n0 - low0, vars1 + low1, n1 - low1);
    }
  };

  void AssignByCuts() {
    std::vector<std::array<float, 2>> centres;
    std::vector<char> slot_family;
    const std::size_t family0 = SlotCentres(centres, slot_family);
    const std::vector<char> colour = BalancedColouring(family0);
    std::vector<std::uint32_t> slots(n_), vars0, vars1;
    for (std::uint32_t u = 0; u < n_; ++u) (colour[u] == 0 ? vars0 : vars1).push_back(u);
    std::iota(slots.begin(), slots.end(), 0u);
    CutBisection bisect{*this, centres, slot_family, colour, placement_, inverse_, std::vector<std::uint32_t>(n_, 0),
                        std::vector<char>(n_, 0), {}, std::vector<std::int32_t>(n_, 0), {}, 0,
                        std::vector<std::uint32_t>(n_, 0), 0, {}};
    bisect(slots.data(), n_, vars0.data(), vars0.size(), vars1.data(), vars1.size());
  }

  // Places the variables one by one in traversal order, each on the free
  // slot whose chain touches the chains of most of its placed neighbours
  // (among equals, one that still has free slots around it for the
  // neighbours to come). A variable with nowhere near to go takes the free
  // slot nearest along a Hilbert curve.
  void AssignInitial() {
    placement_.assign(n_, 0);
    inverse_.assign(n_, 0);
    stamps_.assign(n_, 0);
    mark_z_.assign(n_, 0);
    mark_y_.assign(n_, 0);
    counts_.assign(n_, 0);
    std::vector<std::uint32_t> curve(n_), along(n_);
    {
      std::vector<std::uint32_t> key(n_);
      for (std::uint32_t s = 0; s < n_; ++s) {
        const Range& r = ranges_[s];
        const std::uint32_t centre = paths_[r.path][(r.lo + r.hi) / 2];
        key[s] = HilbertIndex(centre >> 9, centre & 511);
      }
      std::iota(curve.begin(), curve.end(), 0u);
      std::sort(curve.begin(), curve.end(), [&key](std::uint32_t a, std::uint32_t b) { return key[a] < key[b]; });
      for (std::uint32_t i = 0; i < n_; ++i) along[curve[i]] = i;
    }
    std::vector<char> used(n_, 0), placed(n_, 0);
    std::vector<std::uint32_t> free_around(n_);
    for (std::uint32_t s = 0; s < n_; ++s) free_around[s] = contacts_.Size(s);
    std::uint32_t cursor = 0;
    auto nearest_free = [&](std::uint32_t from) {
      const std::uint32_t i = along[from];
      for (std::uint32_t d = 1; d < 64; ++d) {
        if (i >= d && !used[curve[i - d]]) return curve[i - d];
        if (i + d < n_ && !used[curve[i + d]]) return curve[i + d];
      }
      while (used[curve[cursor]]) ++cursor;
      return curve[cursor];
    };
    for (const std::uint32_t v : TraversalOrder()) {
      std::uint32_t need = 0, anchor = kNotListed;
      touched_.clear();
      for (std::uint64_t k = offsets_[v]; k < offsets_[v + 1]; ++k) {
        const std::uint32_t u = neighbours_[k];
        if (!placed[u]) {
          ++need;
          continue;
        }
        const auto su = static_cast<std::uint32_t>(placement_[u]);
        if (anchor == kNotListed) anchor = su;
        const std::uint32_t* const around = contacts_.Slots(su);
        for (std::uint32_t i = 0, size = contacts_.Size(su); i < size; ++i) {
          const std::uint32_t t = around[i];
          if (used[t]) continue;
          if (counts_[t] == 0) touched_.push_back(t);
          ++counts_[t];
        }
      }
      std::uint32_t best = kNotListed;
      auto better = [&](std::uint32_t a, std::uint32_t b) {
        if (counts_[a] != counts_[b]) return counts_[a] > counts_[b];
        const bool roomy_a = free_around[a] >= need, roomy_b = free_around[b] >= need;
        if (roomy_a != roomy_b) return roomy_a;
        return free_around[a] < free_around[b];
      };
      for (std::uint32_t t : touched_)
        if (best == kNotListed || better(t, best)) best = t;
      for (std::uint32_t t : touched_) counts_[t] = 0;
      if (best == kNotListed) best = anchor == kNotListed ? nearest_free(curve[cursor]) : nearest_free(anchor);
      used[best] = 1;
      placed[v] = 1;
      placement_[v] = best;
      inverse_[best] = v;
      for (std::uint32_t i = 0, size = contacts_.Size(best); i < size; ++i) --free_around[contacts_.Slots(best)[i]];
    }
  }

  // The set of unrealised source edges, kept so that proposals can aim at
  // them.
  void RecountRealised() {
    unrealised_.clear();
    listed_at_.assign(target_count_, kNotListed);
    for (std::uint32_t e = 0; e < target_count_; ++e) Refresh(e);
    score_ = static_cast<std::int32_t>(target_count_ - unrealised_.size());
  }

  void Refresh(std::uint32_t e) {
    const bool realised = TouchWeight(static_cast<std::uint32_t>(placement_[edge_u_[e]]),
                                      static_cast<std::uint32_t>(placement_[edge_v_[e]])) != 0;
    const std::uint32_t at = listed_at_[e];
    if (realised && at != kNotListed) {
      const std::uint32_t last = unrealised_.back();
      unrealised_[at] = last;
      listed_at_[last] = at;
      unrealised_.pop_back();
      listed_at_[e] = kNotListed;
    } else if (!realised && at == kNotListed) {
      listed_at_[e] = static_cast<std::uint32_t>(unrealised_.size());
      unrealised_.push_back(e);
    }
  }

  void RefreshEdgesOf(std::uint32_t u) {
    for (std::uint64_t k = offsets_[u]; k < offsets_[u + 1]; ++k) Refresh(edge_of_[k]);
  }

  // One sweep of n * n proposals. `check(T)` is called every kCheckEvery
  // proposals: it may lower the temperature and returns true to stop.
  // Returns true when stopped that way.
  template <class Check>
  bool Sweep(double T, Check&& check) {
    static constexpr std::uint64_t kCheckEvery = 2048;
    std::uint32_t table[256];
    auto fill = [&table](double t) {
      const double c = std::exp(-1.0 / t);
      double v = 0.9;
      for (int k = 0; k < 256; ++k) {
        table[k] = static_cast<std::uint32_t>(v * 4294967295.0);
        v *= c;
      }
    };
    fill(T);
    const std::uint64_t total = std::uint64_t(n_) * n_;
    for (std::uint64_t i = 0; i < total; ++i) {
      if (i % kCheckEvery == kCheckEvery - 1) {
        double t = T;
        if (check(t)) return true;
        if (t != T) {
          T = t;
          fill(T);
        }
      }
      ++proposals_;
      const bool swap = Draw(100) >= kBoundaryMovesPerHundred;
      const Move mv = swap ? ProposeSwap() : ProposeBoundaryMove();
      const std::int32_t loss = mv.gain < 0 ? -mv.gain : 0;
      const std::uint32_t x = Next();
      if (!mv.valid || table[std::min(loss, 255)] < x) continue;
      if (swap) {
        const std::uint64_t sz = placement_[mv.a], sy = placement_[mv.b];
        placement_[mv.a] = sy;
        placement_[mv.b] = sz;
        inverse_[sy] = mv.a;
        inverse_[sz] = mv.b;
        RefreshEdgesOf(mv.a);
        RefreshEdgesOf(mv.b);
      } else {
        const std::uint32_t A = owner_[mv.a], B = owner_[mv.b];
        MoveEndNode(mv.a, mv.b);
        RefreshEdgesOf(inverse_[A]);
        RefreshEdgesOf(inverse_[B]);
      }
      score_ = static_cast<std::int32_t>(target_count_ - unrealised_.size());
      if (unrealised_.empty()) return false;
    }
    return false;
  }

  // Attempts before a proposal gives up (a proposal that cannot be formed
  // must not spin forever).
  static constexpr int kMaxAttempts = 64;
  static constexpr int kTurns = 4;
  // Relocations are the proposals that most often raise the score (on a
  // random graph about one in fifty, against one in five hundred for the
  // other exchanges), so one exchange proposal in kRelocationShare is one,
  // and each weighs this many candidate slots, whose gains cost only a pass
  // over the displaced variable's edges.
  static constexpr std::uint32_t kRelocationShare = 2;
  static constexpr int kRelocationCandidates = 32;
  // Share of boundary moves among the proposals: chains that grow and
  // shrink along their paths are what lets neighbours of one family meet.
  // Nearly every accepted one leaves the score as it was, so they stay a
  // small share.
  static constexpr std::uint32_t kBoundaryMovesPerHundred = 5;

  // Brings z next to x by exchanging the slots of z and y, y being the owner
  // of a chain that touches x's. Half of the proposals take (x, z) from the
  // unrealised edges, the others from the whole graph.
  // Moves z, an end of an unrealised edge, to a slot whose chain touches
  // the chains of most of z's neighbours, exchanging it with the variable
  // there: of up to kRelocationCandidates such slots (only those that touch
  // the most: letting in slots one neighbour short placed about 4 % fewer
  // couplings of a random graph at 1 s), the exchange that gains most.
  Move ProposeRelocation() {
    const std::uint32_t e = unrealised_[Draw(static_cast<std::uint32_t>(unrealised_.size()))];
    const std::uint32_t z = (Next() & 1u) != 0 ? edge_v_[e] : edge_u_[e];
    const auto sz = static_cast<std::uint32_t>(placement_[z]);
    std::uint32_t best_count = 0;
    touched_.clear();
    std::uint32_t* const counts = counts_.data();
    for (std::uint64_t k = offsets_[z], end = offsets_[z + 1]; k < end; ++k) {
      const auto sv = static_cast<std::uint32_t>(placement_[neighbours_[k]]);
      const std::uint32_t* const first = contacts_.Slots(sv);
      const std::uint32_t* const last = first + contacts_.Size(sv);
      for (const std::uint32_t* c = first; c != last; ++c) {
        const std::uint32_t t = *c;
        if (t == sz) continue;
        if (counts[t] == 0) touched_.push_back(t);
        best_count = std::max(best_count, ++counts[t]);
      }
    }
    Move best{};
    const std::size_t m = touched_.size();
    if (m != 0) {
      MarkContacts(mark_z_, epoch_z_, sz);
      // The exchange gain of each candidate without marking its contacts:
      // z's side is the count just taken less the edges z realises now; y's
      // side needs only whether its neighbours' chains touch z's slot and
      // which of its edges are realised now.
      const std::int32_t realised_z = RealisedEdgesOf(z);
      const std::uint32_t ez = epoch_z_;
      int tried = 0;
      const std::size_t first = Draw(static_cast<std::uint32_t>(m));
      for (std::size_t i = 0; i < m && tried < kRelocationCandidates; ++i) {
        const std::uint32_t t = touched_[(first + i) % m];
        if (counts_[t] < best_count) continue;
        ++tried;
        const std::uint32_t y = inverse_[t];
        const std::int32_t gain = RelocationGain(z, y, counts_[t], realised_z, ez);
        if (!best.valid || gain > best.gain) best = Move{true, z, y, gain};
      }
    }
    for (std::uint32_t t : touched_) counts_[t] = 0;
    return best;
  }

  // The change of the score when z and y exchange their slots, given how
  // many of z's neighbours have chains touching y's slot (`count`), how many
  // of z's edges are realised now, and the contacts of z's slot marked with
  // `ez` in mark_z_. After the exchange z's edges are realised where its
  // neighbours touch y's old slot; y's where they touch z's old slot, which
  // the marks tell.
  std::int32_t RelocationGain(std::uint32_t z, std::uint32_t y, std::uint32_t count, std::int32_t realised_z,
                              std::uint32_t ez) const {
    std::int32_t gain = std::int32_t(count) - realised_z;
    for (std::uint64_t k = offsets_[y], end = offsets_[y + 1]; k < end; ++k) {
      const std::uint32_t v = neighbours_[k];
      const std::int32_t realised = listed_at_[edge_of_[k]] == kNotListed;
      // The edge z-y stays as it is, but z's side counted it as lost.
      if (v == z) gain += realised;
      else gain += std::int32_t(mark_z_[placement_[v]] == ez) - realised;
    }
    return gain;
  }

  // The number of u's edges whose chains touch now.
  std::int32_t RealisedEdgesOf(std::uint32_t u) const {
    std::int32_t realised = 0;
    for (std::uint64_t k = offsets_[u], end = offsets_[u + 1]; k < end; ++k)
      realised += listed_at_[edge_of_[k]] == kNotListed;
    return realised;
  }

  Move ProposeSwap() {
    if (!unrealised_.empty() && Draw(kRelocationShare) == 0) return ProposeRelocation();
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
      std::uint32_t x, z;
      if (!unrealised_.empty() && (Next() & 1u) != 0) {
        const std::uint32_t e = unrealised_[Draw(static_cast<std::uint32_t>(unrealised_.size()))];
        const bool flip = (Next() & 1u) != 0;
        x = flip ? edge_v_[e] : edge_u_[e];
        z = flip ? edge_u_[e] : edge_v_[e];
      } else {
        x = Draw(static_cast<std::uint32_t>(n_));
        const std::uint32_t dx = Degree(x);
        if (dx == 0) continue;
        z = neighbours_[offsets_[x] + Draw(dx)];
      }
      const auto sx = static_cast<std::uint32_t>(placement_[x]);
      const std::uint32_t touching = contacts_.Size(sx);
      if (touching == 0) continue;
      const std::uint32_t y = inverse_[contacts_.Slots(sx)[Draw(touching)]];
      if (z == y) continue;
      return Move{true, z, y, SwapGain(z, y)};
    }
    return Move{};
  }

  // The exact change of the score when z and y exchange their slots: every
  // edge of y (other than to z) is realised afterwards when z's chain touches
  // its other end, and likewise for z.
  std::int32_t SwapGain(std::uint32_t z, std::uint32_t y) {
    MarkContacts(mark_z_, epoch_z_, static_cast<std::uint32_t>(placement_[z]));
    return SwapGainMarked(z, y);
  }

  // Stamps the chains touching a slot's chain with a fresh epoch.
  void MarkContacts(std::vector<std::uint32_t>& mark, std::uint32_t& epoch, std::uint32_t slot) {
    if (++epoch == 0) {
      std::fill(mark.begin(), mark.end(), 0u);
      epoch = 1;
    }
    // Through locals: the stores into the marks could otherwise alias the
    // epoch and the vectors' own pointers, reloaded at every step.
    std::uint32_t* const m = mark.data();
    const std::uint32_t e = epoch;
    const std::uint32_t* const first = contacts_.Slots(slot);
    const std::uint32_t* const last = first + contacts_.Size(slot);
    for (const std::uint32_t* c = first; c != last; ++c) m[*c] = e;
  }

  // SwapGain with the contacts of z's slot already marked (several
  // candidates for y share them).
  std::int32_t SwapGainMarked(std::uint32_t z, std::uint32_t y) {
    MarkContacts(mark_y_, epoch_y_, static_cast<std::uint32_t>(placement_[y]));
    const std::uint32_t ez = epoch_z_, ey = epoch_y_;
    const std::uint32_t* const mz = mark_z_.data();
    const std::uint32_t* const my = mark_y_.data();
    const std::uint64_t* const at = placement_.data();
    const std::uint32_t* const nb = neighbours_.data();
    std::int32_t gain = 0;
    for (std::uint64_t k = offsets_[y], end = offsets_[y + 1]; k < end; ++k) {
      const std::uint32_t v = nb[k];
      if (v == z) continue;
      const auto sv = static_cast<std::uint32_t>(at[v]);
      gain += std::int32_t(mz[sv] == ez) - std::int32_t(my[sv] == ey);
    }
    for (std::uint64_t k = offsets_[z], end = offsets_[z + 1]; k < end; ++k) {
      const std::uint32_t v = nb[k];
      if (v == y) continue;
      const auto sv = static_cast<std::uint32_t>(at[v]);
      gain += std::int32_t(my[sv] == ey) - std::int32_t(mz[sv] == ez);
    }
    return gain;
  }

  std::uint32_t Front(std::uint32_t slot) const { return paths_[ranges_[slot].path][ranges_[slot].lo]; }
  std::uint32_t Back(std::uint32_t slot) const { return paths_[ranges_[slot].path][ranges_[slot].hi]; }

  // Lengthens the chain of an end of an unrealised edge by the next cell
  // of its path, taken from the chain beyond, so that it reaches further.
  Move ProposeGrowth() {
    const std::uint32_t e = unrealised_[Draw(static_cast<std::uint32_t>(unrealised_.size()))];
    const std::uint32_t x = (Next() & 1u) != 0 ? edge_v_[e] : edge_u_[e];
    const auto A = static_cast<std::uint32_t>(placement_[x]);
    const Range& ra = ranges_[A];
    const bool front = (Next() & 1u) != 0;
    const auto& path = paths_[ra.path];
    if (front ? ra.lo == 0 : ra.hi + 1 >= path.size()) return Move{};
    const std::uint32_t m = front ? path[ra.lo] : path[ra.hi];
    const std::uint32_t h = front ? path[ra.lo - 1] : path[ra.hi + 1];
    const std::uint32_t B = owner_[h];
    if (B == kNoOwner || ranges_[B].hi == ranges_[B].lo) return Move{};
    return Move{true, m, h, ScoreTransfer(m, h)};
  }

  Move ProposeBoundaryMove() {
    // With every chain a single cell no cell can be handed over.
    if (multi_cell_ == 0) return Move{};
    if (!unrealised_.empty() && (Next() & 1u) != 0) return ProposeGrowth();
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
      const std::uint32_t B = Draw(static_cast<std::uint32_t>(n_));
      const Range& rb = ranges_[B];
      if (rb.hi == rb.lo) continue;
      const bool front = (Next() & 1u) != 0;
      const std::uint32_t h = front ? Front(B) : Back(B);
      // The path neighbour beyond h, if it belongs to another chain, is the
      // end of that chain.
      const std::uint32_t pos = position_[h];
      const auto& path = paths_[rb.path];
      std::uint32_t candidate;
      if (front) {
        if (pos == 0) continue;
        candidate = path[pos - 1];
      } else {
        if (pos + 1 >= path.size()) continue;
        candidate = path[pos + 1];
      }
      if (owner_[candidate] == kNoOwner || owner_[candidate] == B) continue;
      return Move{true, candidate, h, ScoreTransfer(candidate, h)};
    }
    return Move{};
  }

  // The change of the score when h passes from its chain B to m's chain A.
  // Each chain around h counts once (a fresh stamp per evaluation).
  std::int32_t ScoreTransfer(std::uint32_t m, std::uint32_t h) {
    const std::uint32_t A = owner_[m], B = owner_[h];
    if (++stamp_ == 0) {
      std::fill(stamps_.begin(), stamps_.end(), 0);
      stamp_ = 1;
    }
    const auto stamp = static_cast<std::int32_t>(stamp_);
    std::uint32_t nb[8];
    const int k = KingLattice::Neighbours(h, nb);
    std::int32_t gain = 0;
    for (int i = 0; i < k; ++i) {
      const std::uint32_t c = owner_[nb[i]];
      if (c == kNoOwner || c == A || c == B) continue;
      if (stamps_[c] == stamp) continue;
      stamps_[c] = stamp;
      if (TouchWeight(A, c) == 0 && Adjacent(inverse_[A], inverse_[c])) ++gain;
      int through_h = 0;
      for (int j = 0; j < k; ++j) through_h += owner_[nb[j]] == c;
      if (through_h == TouchWeight(B, c) && Adjacent(inverse_[B], inverse_[c])) --gain;
    }
    return gain;
  }

  void Adjust(std::uint32_t u, std::uint32_t v, std::int32_t delta) {
    contacts_.Adjust(u, v, delta);
    contacts_.Adjust(v, u, delta);
  }

  // Hands h, an end of its chain B, to the chain A whose end m is h's
  // neighbour on their common path. Which end of each chain moves follows
  // from the path positions alone: a one-cell chain is its own front and
  // back, so comparing cells with the ends would grow it the wrong way.
  void MoveEndNode(std::uint32_t m, std::uint32_t h) {
    const std::uint32_t A = owner_[m], B = owner_[h];
    Range& ra = ranges_[A];
    Range& rb = ranges_[B];
    const std::uint32_t pm = position_[m], ph = position_[h];
    if (ra.path != rb.path || (ph + 1 != pm && pm + 1 != ph) || rb.hi == rb.lo)
      throw std::logic_error("king-graph search: a cell can pass only between chains that meet on their path");
    const bool a_was_single = ra.hi == ra.lo;
    if (ph < pm) --ra.lo;  // h lies before A: A's front moves back onto it
    else ++ra.hi;
    if (ph == rb.lo) ++rb.lo;
    else --rb.hi;
    if (a_was_single) ++multi_cell_;
    if (rb.hi == rb.lo) --multi_cell_;
    owner_[h] = A;
    std::uint32_t nb[8];
    const int k = KingLattice::Neighbours(h, nb);
    for (int i = 0; i < k; ++i) {
      const std::uint32_t c = owner_[nb[i]];
      if (c == kNoOwner) continue;
      if (c == B) Adjust(A, B, +1);
      else if (c == A) Adjust(B, A, -1);
      else {
        Adjust(A, c, +1);
        Adjust(B, c, -1);
      }
    }
  }

  void BuildPairTable() const {
    pair_table_.clear();
    pair_table_.reserve(n_ + target_count_);
    std::uint32_t nb[8];
    for (std::uint32_t a = 0; a < KingLattice::kCells; ++a) {
      const std::uint32_t b = owner_[a];
      if (b == kNoOwner) continue;
      const std::uint32_t c = inverse_[b];
      pair_table_.try_emplace(PairKey(c, c), NodePair(a, a));
      const int k = KingLattice::Neighbours(a, nb);
      std::uint32_t higher[8];
      int nh = 0;
      for (int i = 0; i < k; ++i)
        if (nb[i] > a) higher[nh++] = nb[i];
      for (int i = 1; i < nh; ++i)  // at most four cells: insertion sort
        for (int j = i; j > 0 && higher[j - 1] > higher[j]; --j) std::swap(higher[j - 1], higher[j]);
      for (int i = 0; i < nh; ++i) {
        const std::uint32_t p = higher[i];
        const std::uint32_t op = owner_[p];
        if (op == kNoOwner || op == b) continue;
        const std::uint32_t d = inverse_[op];
        if (!Adjacent(c, d)) continue;
        pair_table_.try_emplace(PairKey(c, d), c < d ? NodePair(a, p) : NodePair(p, a));
      }
    }
    pair_table_built_ = true;
  }

  std::uint64_t n_ = 0;
  internal::UndirectedGraph source_;
  // The source graph flattened: neighbours_[offsets_[u] .. offsets_[u + 1])
  // are u's neighbours in increasing order, edge_of_ the ids of those edges;
  // edge e joins edge_u_[e] < edge_v_[e].
  std::vector<std::uint64_t> offsets_;
  std::vector<std::uint32_t> neighbours_;
  std::vector<std::uint32_t> edge_of_;
  std::vector<std::uint32_t> edge_u_, edge_v_;
  // Per slot, the chains its chain touches.
  internal::ContactLists contacts_;
  std::vector<std::vector<std::uint32_t>> paths_;
  std::vector<std::uint32_t> position_;
  std::vector<Range> ranges_;  // per slot
  std::vector<std::uint32_t> owner_;  // per cell: slot
  std::vector<std::uint64_t> placement_;
  std::vector<std::uint32_t> inverse_;
  // Scratch of the move evaluations: per slot the stamp or epoch of the
  // evaluation that last saw it.
  std::vector<std::int32_t> stamps_;
  std::vector<std::uint32_t> mark_z_, mark_y_;
  std::uint32_t stamp_ = 0, epoch_z_ = 0, epoch_y_ = 0;
  std::vector<std::uint32_t> counts_, touched_;
  // The unrealised edges, and each edge's index in that list.
  std::vector<std::uint32_t> unrealised_;
  std::vector<std::uint32_t> listed_at_;
  std::uint64_t multi_cell_ = 0;
  std::uint32_t target_count_ = 0;
  std::int32_t score_ = 0;
  std::uint64_t sweeps_ = 0;
  std::uint64_t proposals_ = 0;
  // The engine of the running search; set only inside Anneal.
  PcgXshRs32* rng_ = nullptr;
  mutable boost::unordered_flat_map<std::uint64_t, NodePair> pair_table_;
  mutable bool pair_table_built_ = false;
};

// An annealed placement, read like EmbeddingData: per variable its chain
// (front to back) and the consecutive cell pairs that hold it together, the
// owner of every cell, and the coupler of each interacting pair.
class AnnealedLayout {
 public:
  explicit AnnealedLayout(const KingGraphEmbedder& e) : embedder_(&e), n_(e.NumVariables()) {
    chains_.resize(n_);
    chain_edges_.resize(n_);
    owners_.assign(KingLattice::kCells, kNoOwner);
    for (std::uint32_t v = 0; v < n_; ++v) {
      chains_[v] = e.ChainOfSlot(e.Placement(v));
      for (std::size_t k = 0; k < chains_[v].size(); ++k) {
        owners_[chains_[v][k]] = v;
        if (k + 1 < chains_[v].size())
          chain_edges_[v].emplace_back(std::min(chains_[v][k], chains_[v][k + 1]),
                                       std::max(chains_[v][k], chains_[v][k + 1]));
      }
    }
  }

  std::uint64_t NumVariables() const noexcept { return n_; }
  const std::vector<std::uint32_t>& Chain(std::uint64_t i) const { return chains_[i]; }
  const std::vector<NodePair>& ChainEdges(std::uint64_t i) const { return chain_edges_[i]; }
  const std::vector<std::uint32_t>& Owners() const { return owners_; }
  // One pair, or none when the two chains do not touch.
  std::vector<NodePair> Couplers(std::uint32_t u, std::uint32_t v) const {
    const auto [found, pair] = embedder_->PairEntry(u, v);
    if (!found) return {};
    return {pair};
  }

 private:
  const KingGraphEmbedder* embedder_;
  std::uint64_t n_;
  std::vector<std::vector<std::uint32_t>> chains_;
  std::vector<std::vector<NodePair>> chain_edges_;
  std::vector<std::uint32_t> owners_;
};

// The search state and its reading, kept together for one solve.
struct EmbeddingResult {
  std::unique_ptr<KingGraphEmbedder> embedder;
  std::unique_ptr<AnnealedLayout> layout;

  std::uint64_t NumVariables() const noexcept { return layout->NumVariables(); }
  const std::vector<std::uint32_t>& Chain(std::uint64_t i) const { return layout->Chain(i); }
  const std::vector<NodePair>& ChainEdges(std::uint64_t i) const { return layout->ChainEdges(i); }
  const std::vector<std::uint32_t>& Owners() const { return layout->Owners(); }
  std::vector<NodePair> Couplers(std::uint32_t u, std::uint32_t v) const { return layout->Couplers(u, v); }
};

// The search's temperatures. The initial placement already realises most
// couplings of a graph that can be placed; hotter searches (from 1.0) lose
// more of it than they win back within the default second.
inline constexpr double kSearchStartTemperature = 0.3;
inline constexpr double kSearchEndTemperature = 0.05;

// Places the n variables of the quadratic polynomial P by annealing for at
// most time_limit_ms; `stop()` ends it early.
template <class V, class C, class Stop>
EmbeddingResult EmbedOnKingGraph(const Poly<V, C>& P, std::uint64_t n, std::int64_t time_limit_ms, Stop&& stop) {
  EmbeddingResult r;
  r.embedder = std::make_unique<KingGraphEmbedder>(internal::UndirectedGraph::FromQuadraticTerms(P, n), stop);
  r.embedder->Anneal(time_limit_ms, kSearchStartTemperature, kSearchEndTemperature, stop);
  r.layout = std::make_unique<AnnealedLayout>(*r.embedder);
  return r;
}

template <class V, class C>
EmbeddingResult EmbedOnKingGraph(const Poly<V, C>& P, std::uint64_t n, std::int64_t time_limit_ms) {
  return EmbedOnKingGraph(P, n, time_limit_ms, [] { return false; });
}

}  // namespace libkavit::minor_embedding
