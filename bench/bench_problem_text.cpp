// Speed of the external-process client's problem text: a dense
// 10,000-variable QUBO with real and with integer cells, written as the text
// the solver command reads. Prints MB/s of text produced.
#include <cstdio>
#include <random>
#include <string>

#include "bench/bench_common.hpp"
#include "client/external_process/external_process.hpp"

namespace {

using libkavit::QuboMatrix;
using libkavit::client::ExternalProcessAnnealerClient;

template <class T, class Fill>
void Run(const char* label, std::size_t n, Fill fill) {
  QuboMatrix<T> m(n);
  std::mt19937_64 random(11);
  for (std::size_t k = 0; k < m.cell_count(); ++k) m.data()[k] = fill(random);
  const double start = bench::Now();
  const std::string text = ExternalProcessAnnealerClient::MakeProblemText(m, T(1), 1000);
  const double seconds = bench::Now() - start;
  std::printf("%-34s n=%zu  %8.1f MB in %6.3f s  %7.1f MB/s  peak RSS %.0f MB\n", label, n, text.size() / 1e6,
              seconds, text.size() / 1e6 / seconds, bench::PeakRss() / 1e6);
}

}  // namespace

int main() {
  const std::size_t n = 10000;
  Run<double>("real cells, uniform in [-10, 10)", n,
              [](std::mt19937_64& r) { return std::uniform_real_distribution<double>(-10, 10)(r); });
  Run<double>("real cells, whole numbers", n,
              [](std::mt19937_64& r) { return static_cast<double>(static_cast<int>(r() % 201) - 100); });
  Run<int>("integer cells in [-100, 100]", n, [](std::mt19937_64& r) { return static_cast<int>(r() % 201) - 100; });
  return 0;
}
