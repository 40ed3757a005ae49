// Polynomial arrays at the size of a 100-city travelling salesman model
// (10,000 variables): the objective sum over k of q[k] . D . q[k+1] by einsum
// (a million terms) and the 2n row and column sums, each against inserting
// the same terms into one polynomial. Prints times and the ratios.
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/bench_common.hpp"
#include "core/memory.hpp"
#include "core/poly_array.hpp"
#include "core/poly_array_einsum.hpp"
#include "core/poly_array_manip.hpp"
#include "core/poly_array_ops.hpp"
#include "core/poly_array_reduce.hpp"

using namespace libkavit;

namespace {

void BenchOperatorObjective(const PolyArray<BinaryPoly>& q, const PolyArray<BinaryPoly>& D, double einsum_time);

constexpr std::size_t kCities = 100;

BinaryPoly Var(std::uint32_t i) { return BinaryPoly(TermNode<double>{TermFromSorted(&i, &i + 1), 1.0}); }

std::uint32_t Index(std::size_t k, std::size_t i) { return static_cast<std::uint32_t>(k * kCities + i); }

}  // namespace

int main() {
  KeepFreedMemoryForReuse();
  const std::size_t n = kCities;
  PolyArray<BinaryPoly> q = PolyArray<BinaryPoly>::OfShape({n, n});
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t i = 0; i < n; ++i) q.values()(k, i) = Var(Index(k, i));
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> dist(1.0, 100.0);
  std::vector<double> d(n * n);
  PolyArray<BinaryPoly> D = PolyArray<BinaryPoly>::OfShape({n, n});
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      d[i * n + j] = i == j ? 0.0 : dist(rng);
      D.values()(i, j) = BinaryPoly(d[i * n + j]);
    }

  // The same terms inserted one by one into one polynomial.
  std::vector<Term> terms;
  std::vector<double> coefs;
  terms.reserve(n * n * n);
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) {
        if (i == j) continue;
        std::uint32_t idx[2] = {Index(k, i), Index((k + 1) % n, j)};
        terms.push_back(MakeTerm<Binary>(idx, idx + 2));
        coefs.push_back(d[i * n + j]);
      }
  double t0 = bench::Now();
  BinaryPoly direct;
  for (std::size_t t = 0; t < terms.size(); ++t) direct.AddTerm(terms[t], coefs[t]);
  const double insert_time = bench::Now() - t0;
  std::printf("insert %zu terms into one polynomial: %.3f s (%zu terms)\n", terms.size(), insert_time, direct.size());

  t0 = bench::Now();
  PolyArray<BinaryPoly> next(Rolled(q, -1, 0));
  std::vector<EinsumOperand<Binary, double>> ops = {
      {nullptr, &q.values()}, {nullptr, &D.values()}, {nullptr, &next.values()}};
  auto objective = einsum_core<Binary, double>("ki,ij,kj->", ops);
  const double einsum_time = bench::Now() - t0;
  std::printf("einsum ki,ij,kj-> (roll included): %.3f s (%zu terms), %.2fx the insertion\n", einsum_time,
              objective().size(), einsum_time / insert_time);

  // Row and column sums against inserting their 2 n^2 terms.
  t0 = bench::Now();
  std::vector<BinaryPoly> lines(2 * n);
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t i = 0; i < n; ++i) {
      lines[k].AddTerm(q.values()(k, i).terms.begin()->first, 1.0);
      lines[n + i].AddTerm(q.values()(k, i).terms.begin()->first, 1.0);
    }
  const double line_insert = bench::Now() - t0;
  t0 = bench::Now();
  auto rows = SumAlong(q, {1});
  auto cols = SumAlong(q, {0});
  const double sums = bench::Now() - t0;
  std::printf("2n row and column sums: %.4f s (insertion %.4f s, %.2fx; %zu + %zu polynomials)\n", sums, line_insert,
              sums / line_insert, rows.size(), cols.size());
  BenchOperatorObjective(q, D, einsum_time);
  std::printf("peak RSS: %.1f MB\n", bench::PeakRss() / 1e6);
}

namespace {

// The same objective from the element-wise operators, as q[k][:, newaxis] * D
// * q[k+1] summed over k: two broadcast products of n^2 elements per step.
void BenchOperatorObjective(const PolyArray<BinaryPoly>& q, const PolyArray<BinaryPoly>& D, double einsum_time) {
  const std::size_t n = q.shape()[0];
  const double t0 = bench::Now();
  BinaryPoly objective;
  for (std::size_t k = 0; k < n; ++k) {
    const std::ptrdiff_t next = static_cast<std::ptrdiff_t>((k + 1) % n);
    PolyArrayView<BinaryPoly, 1> column(q.storage(), SlicedWindow(q, {static_cast<std::ptrdiff_t>(k), xt::all(), xt::newaxis()}));
    PolyArrayView<BinaryPoly, 1> row(q.storage(), SlicedWindow(q, {next, xt::all()}));
    PolyArray<BinaryPoly> step(Combine(column, D, elementwise::Product{}));
    CombineInPlace(step, row, elementwise::Product{});
    objective += SumAll(step);
  }
  const double t = bench::Now() - t0;
  std::printf("operators q[k][:, newaxis] * D * q[k+1], summed: %.3f s (%zu terms), %.2fx the einsum\n", t,
              objective.size(), t / einsum_time);
}

}  // namespace
