// The built-in D-Wave solver tables: the cost of building the two tables
// (once per process) and of a clique embedding taken from them, 64
// variables on DW_2000Q_6 and 177 on Advantage_system4.1.
#include <cstdio>
#include <string>

#include "bench_common.hpp"
#include "client/dwave/builtin_tables.hpp"

namespace dwave = libkavit::client::dwave;

int main() {
  double t = bench::Now();
  const std::size_t rows = dwave::clique_embedding_cache().size() + dwave::graph_cache().size();
  std::printf("tables built (%zu rows): %.3f ms\n", rows, (bench::Now() - t) * 1e3);

  for (auto [name, n] : {std::pair{"DW_2000Q_6", 64}, std::pair{"Advantage_system4.1", 64},
                         std::pair{"Advantage_system4.1", 177}}) {
    const int rounds = 200;
    std::size_t chains = 0;
    t = bench::Now();
    for (int r = 0; r < rounds; ++r) chains += dwave::FindCachedCliqueEmbedding(name, n)->chains.size();
    const double each = (bench::Now() - t) / rounds;
    std::printf("cached clique embedding K%d on %s: %.3f ms (goal < 1 ms for 64 variables)%s\n", n, name, each * 1e3,
                chains == std::size_t(rounds) * n ? "" : " WRONG");
  }
  std::printf("peak RSS: %.1f MB\n", bench::PeakRss() / 1e6);
  return 0;
}
