// Speed of the SBM client's Matrix Market text: a polynomial of 10^6
// quadratic terms (real and integer coefficients) and a matrix with about
// 10^6 non-zero cells. Prints MB/s of text produced; the goal is >= 100 MB/s.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "bench/bench_common.hpp"
#include "client/toshiba/toshiba.hpp"

namespace {

using libkavit::Binary;
using libkavit::Poly;
using libkavit::QuboMatrix;
namespace toshiba = libkavit::client::toshiba;

template <class Make>
void Report(const char* label, std::size_t terms, Make make) {
  // Each round makes the text afresh and keeps the fastest of three times. The clock is read
  // before the string is destroyed, so freeing it is not counted.
  std::size_t bytes = 0;
  double best = 1e300;
  for (int round = 0; round < 3; ++round) {
    const double start = bench::Now();
    const std::string text = make();
    const double seconds = bench::Now() - start;
    if (seconds < best) best = seconds;
    bytes = text.size();
  }
  // Sizes are divided by 1e6, so MB means 10^6 bytes: 24,000,000 bytes in 0.2 s prints as 120.0
  // MB/s.
  std::printf("%-40s terms=%zu  %6.1f MB in %6.3f s  %7.1f MB/s  peak RSS %.0f MB\n", label, terms, bytes / 1e6,
              best, bytes / 1e6 / best, bench::PeakRss() / 1e6);
}

template <class C, class Fill>
Poly<Binary, C> RandomPoly(std::size_t terms, std::uint32_t n, Fill fill) {
  Poly<Binary, C> p;
  p.Reserve(terms);
  // The fixed seed gives the same polynomial on every run, so speeds from different runs can be
  // compared.
  std::mt19937_64 random(7);
  // The test is on the polynomial's size and not on the number of draws, so the loop goes on until
  // it really holds `terms` terms.
  while (p.size() < terms) {
    std::uint32_t idx[2] = {static_cast<std::uint32_t>(random() % n), static_cast<std::uint32_t>(random() % n)};
    p.AddTerm(libkavit::MakeTerm<Binary>(idx, idx + 2), fill(random));
  }
  return p;
}

}  // namespace

int main() {
  const std::size_t terms = 1000000;
  const auto real = RandomPoly<double>(terms, 100000, [](std::mt19937_64& r) {
    return std::uniform_real_distribution<double>(-10, 10)(r);
  });
  Report("polynomial, real coefficients in [-10,10)", terms, [&] { return toshiba::ToMatrixMarket(real).first; });
  // The remainder is 0 to 200, so coefficients run from 900 to 1100: no zeros, and three or four
  // digits each.
  const auto whole = RandomPoly<int>(terms, 100000, [](std::mt19937_64& r) { return int(r() % 201) - 100 + 1000; });
  Report("polynomial, integer coefficients", terms, [&] { return toshiba::ToMatrixMarket(whole).first; });

  // The triangle with its diagonal has 1414 * 1415 / 2 = 1,000,405 cells.
  const std::size_t n = 1414;  // about 10^6 cells in the upper triangle
  QuboMatrix<double> m(n);
  std::mt19937_64 random(11);
  for (std::size_t k = 0; k < m.cell_count(); ++k) m.data()[k] = std::uniform_real_distribution<double>(-10, 10)(random);
  Report("matrix, real cells in [-10,10)", m.cell_count(), [&] { return toshiba::ToMatrixMarket(m); });
  return 0;
}
