// Placement on the 512 x 512 king graph at the default embedding_time_limit
// (1000 ms): a 512-variable complete graph (fixed layout) and 10,000-variable
// sparse graphs (annealed search): a random graph of average degree 6, a
// triangular lattice (average degree 6) and a square grid (average degree 4),
// the lattices with their variables numbered at random. Prints the time,
// sweeps and proposals per second, chain lengths and whether every coupling
// was placed. The random engine is fixed for repeatable figures.
//
// The random graph is an expander, and the king graph can hardly hold it at
// all: a placement cuts it along any row of cells into two sides joined only
// through the at most 512 chains that meet that row, while the graph's
// spectral gap demands a cut about as large as those 512 chains could carry
// (checked on its 4-core). The search places only part of its couplings. The
// lattices are drawn directly with one-cell chains, without a search.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/minor_embedding/king_graph_embedder.hpp"
#include "core/minor_embedding/king_graph_layout.hpp"

namespace me = libkavit::minor_embedding;
using Clock = std::chrono::steady_clock;
using Poly = libkavit::Poly<libkavit::Binary, double>;

namespace {
// The search's temperatures, the library's unless given on the command line.
double g_t0 = me::kSearchStartTemperature, g_t1 = me::kSearchEndTemperature;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

template <class Layout>
void PrintChains(const Layout& layout, std::uint64_t n) {
  std::size_t shortest = ~std::size_t(0), longest = 0, total = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::size_t len = layout.Chain(i).size();
    shortest = std::min(shortest, len);
    longest = std::max(longest, len);
    total += len;
  }
  std::printf("  chain length: min %zu, mean %.1f, max %zu\n", shortest, double(total) / double(n), longest);
}

void AddEdge(Poly& p, std::uint32_t a, std::uint32_t b) {
  std::uint32_t t[2] = {std::min(a, b), std::max(a, b)};
  p.AddTerm(libkavit::TermFromSorted(t, t + 2), 1.0);
}

Poly RandomGraph(std::uint32_t n) {
  std::mt19937 rng(1);
  std::uniform_int_distribution<std::uint32_t> pick(0, n - 1);
  Poly p;
  while (p.size() < 3 * n) {
    const std::uint32_t a = pick(rng), b = pick(rng);
    if (a != b) AddEdge(p, a, b);
  }
  return p;
}

// A side x side lattice: right and down neighbours, and the down-right one
// for the triangular lattice; variables numbered in a random order.
Poly Lattice(std::uint32_t side, bool triangular) {
  std::vector<std::uint32_t> label(side * side);
  std::iota(label.begin(), label.end(), 0u);
  std::mt19937 rng(2);
  std::shuffle(label.begin(), label.end(), rng);
  Poly p;
  for (std::uint32_t r = 0; r < side; ++r)
    for (std::uint32_t c = 0; c < side; ++c) {
      const std::uint32_t a = r * side + c;
      if (c + 1 < side) AddEdge(p, label[a], label[a + 1]);
      if (r + 1 < side) AddEdge(p, label[a], label[a + side]);
      if (triangular && r + 1 < side && c + 1 < side) AddEdge(p, label[a], label[a + side + 1]);
    }
  return p;
}

void Annealed(const char* name, const Poly& p, std::uint32_t n, std::int64_t limit_ms) {
  me::embedding_random_engine.seed(0x853c49e6748fea9bULL | 3);
  const auto start = Clock::now();
  me::KingGraphEmbedder e(me::internal::UndirectedGraph::FromQuadraticTerms(p, n));
  const double built = Seconds(start);
  const std::int32_t initial = e.Score();
  const auto anneal_start = Clock::now();
  e.Anneal(limit_ms, g_t0, g_t1);
  const double annealed = Seconds(anneal_start);
  const me::AnnealedLayout layout(e);
  std::printf("%s, %u variables, %u couplings (annealed): construction %.3f s (%d placed), search %.3f s, total %.3f s\n",
              name, n, e.TargetCount(), built, initial, annealed, built + annealed);
  std::printf("  sweeps %llu (%.2f per s), proposals %llu (%.2f M/s on one core)\n", (unsigned long long)e.Sweeps(),
              double(e.Sweeps()) / annealed, (unsigned long long)e.Proposals(), double(e.Proposals()) / annealed / 1e6);
  PrintChains(layout, n);
  std::printf("  couplings placed: %d of %u, %.1f %% (%s)\n", e.Score(), e.TargetCount(),
              100.0 * e.Score() / e.TargetCount(), std::uint32_t(e.Score()) == e.TargetCount() ? "all" : "NOT all");
}

}  // namespace

// Arguments (optional): the search's time limit in ms (default 1000), the
// name of one case to run alone ("complete", "random", "triangular",
// "grid"), and the search's first and last temperatures.
int main(int argc, char** argv) {
  const std::int64_t limit_ms = argc > 1 ? std::atoll(argv[1]) : 1000;
  const std::string only = argc > 2 ? argv[2] : "";
  if (argc > 4) {
    g_t0 = std::atof(argv[3]);
    g_t1 = std::atof(argv[4]);
  }
  auto run = [&only](const char* name) { return only.empty() || only == name; };
  if (run("complete"))
  {
    const auto start = Clock::now();
    const auto d = me::MakeKingGraphEmbeddingData(512);
    const double t = Seconds(start);
    std::size_t placed = 0;
    for (std::uint32_t u = 0; u < 512; ++u)
      for (std::uint32_t v = u + 1; v < 512; ++v) placed += !d.couplers[u][v].empty();
    std::printf("complete graph, 512 variables (fixed layout): %.3f s\n", t);
    PrintChains(d, 512);
    std::printf("  couplings placed: %zu of %d (%s)\n", placed, 512 * 511 / 2, placed == 512 * 511 / 2 ? "all" : "NOT all");
  }
  if (run("random")) Annealed("random graph", RandomGraph(10000), 10000, limit_ms);
  if (run("triangular")) Annealed("triangular lattice", Lattice(100, true), 10000, limit_ms);
  if (run("grid")) Annealed("square grid", Lattice(100, false), 10000, limit_ms);
}
