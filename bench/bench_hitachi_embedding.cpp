// Placement on the 512 x 512 king graph at the default embedding_time_limit
// (1000 ms): a 512-variable complete graph (fixed layout) and a
// 10,000-variable sparse graph of average degree 6 (annealed search). Prints
// the time, sweeps and proposals per second, chain lengths and whether every
// coupling was placed. The random engine is fixed for repeatable figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "core/minor_embedding/king_graph_embedder.hpp"
#include "core/minor_embedding/king_graph_layout.hpp"

namespace me = libkavit::minor_embedding;
using Clock = std::chrono::steady_clock;

namespace {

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

}  // namespace

int main() {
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
  {
    const std::uint32_t n = 10000;
    std::mt19937 rng(1);
    std::uniform_int_distribution<std::uint32_t> pick(0, n - 1);
    libkavit::Poly<libkavit::Binary, double> p;
    while (p.size() < 3 * n) {
      std::uint32_t t[2] = {pick(rng), pick(rng)};
      if (t[0] == t[1]) continue;
      if (t[0] > t[1]) std::swap(t[0], t[1]);
      p.AddTerm(libkavit::TermFromSorted(t, t + 2), 1.0);
    }
    me::embedding_random_engine.seed(0x853c49e6748fea9bULL | 3);
    const auto start = Clock::now();
    me::KingGraphEmbedder e(me::internal::UndirectedGraph::FromQuadraticTerms(p, n));
    const double built = Seconds(start);
    const auto anneal_start = Clock::now();
    e.Anneal(1000, 1.0, 0.1);
    const double annealed = Seconds(anneal_start);
    const me::AnnealedLayout layout(e);
    std::printf("sparse graph, %u variables, %u couplings (annealed): construction %.3f s, search %.3f s\n", n,
                e.TargetCount(), built, annealed);
    std::printf("  sweeps %llu, proposals %llu (%.2f M/s on one core)\n", (unsigned long long)e.Sweeps(),
                (unsigned long long)e.Proposals(), double(e.Proposals()) / annealed / 1e6);
    PrintChains(layout, n);
    std::printf("  couplings placed: %d of %u (%s)\n", e.Score(), e.TargetCount(),
                std::uint32_t(e.Score()) == e.TargetCount() ? "all" : "NOT all");
  }
}
