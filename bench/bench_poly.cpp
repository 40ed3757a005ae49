// Term insertion, products and printing of polynomials at fixed sizes.
// Prints time, terms per second and memory; compare figures between builds.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <vector>

#include "bench/bench_common.hpp"
#include "core/memory.hpp"
#include "core/poly_python_support.hpp"
#include "core/polynomial.hpp"

using namespace libkavit;

namespace {

// Distinct-ish random terms of one to four variables over `vars` variables.
std::vector<Term> RandomTerms(std::size_t n, std::uint32_t vars, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::uint32_t> var(0, vars - 1);
  std::uniform_int_distribution<int> degree(1, 4);
  std::vector<Term> out;
  out.reserve(n);
  std::uint32_t buf[4];
  for (std::size_t i = 0; i < n; ++i) {
    int d = degree(rng);
    for (int k = 0; k < d; ++k) buf[k] = var(rng);
    out.push_back(MakeTerm<Binary>(buf, buf + d));
  }
  return out;
}

void SmallTables() {
  // Many insertions into polynomials that stay at about 7,600 terms.
  const std::size_t kTerms = 7600, kRounds = 400;
  auto terms = RandomTerms(kTerms * 4, 200, 1);
  double t0 = bench::Now();
  std::size_t inserted = 0, kept = 0;
  for (std::size_t r = 0; r < kRounds; ++r) {
    Poly<Binary, double> p;
    for (std::size_t i = 0; i < kTerms; ++i) p.AddTerm(terms[(i + r * 31) % terms.size()], 1.0 + i);
    inserted += kTerms;
    kept += p.size();
  }
  double dt = bench::Now() - t0;
  std::printf("insert, tables of ~%zu terms: %.3f s, %.1f M terms/s (avg %zu terms kept)\n", kTerms, dt,
              inserted / dt / 1e6, kept / kRounds);
}

void LargeTable() {
  const std::size_t kTerms = 1000000;
  auto terms = RandomTerms(kTerms, 1u << 30, 2);
  double rss0 = bench::CurrentRss();
  double t0 = bench::Now();
  Poly<Binary, double> p;
  for (const Term& t : terms) p.AddTerm(t, 1.5);
  double dt = bench::Now() - t0;
  double rss1 = bench::CurrentRss();
  // Slots hold (term, coefficient); each group of 15 slots has 16 bytes of
  // metadata. Heap growth (RSS) also counts the freed smaller tables that
  // the allocator keeps for reuse.
  using Entry = Poly<Binary, double>::Table::value_type;
  double table = p.terms.bucket_count() * (sizeof(Entry) + 16.0 / 15.0);
  std::printf("insert, one table of %zu terms: %.3f s, %.2f M terms/s, table %.1f bytes/term, RSS growth %.1f bytes/term\n",
              p.size(), dt, p.size() / dt / 1e6, table / p.size(), (rss1 - rss0) / p.size());

  t0 = bench::Now();
  std::string text = ToString(p);
  dt = bench::Now() - t0;
  std::printf("print %zu terms: %.3f s (%zu chars)\n", p.size(), dt, text.size());

  Assignment values;
  for (std::uint32_t i = 0; i < 1000; ++i) values[i] = 1;
  t0 = bench::Now();
  double v = Decode(p, values, 1);
  dt = bench::Now() - t0;
  std::printf("decode %zu terms: %.3f s (value %g)\n", p.size(), dt, v);
}

void Products() {
  // (sum of 1,000 variables) times (sum of 1,000 others): a million products.
  Poly<Binary, double> a, b;
  for (std::uint32_t i = 0; i < 1000; ++i) {
    a.AddTerm(MakeTermFrom<Binary>(std::vector<std::uint32_t>{i}), 1.0 + i);
    b.AddTerm(MakeTermFrom<Binary>(std::vector<std::uint32_t>{1000 + i}), 2.0 + i);
  }
  double t0 = bench::Now();
  auto c = a * b;
  double dt = bench::Now() - t0;
  std::printf("product 1000 x 1000 terms: %.3f s, %.2f M products/s (%zu terms)\n", dt, 1e6 / dt / 1e6, c.size());

  t0 = bench::Now();
  auto s = c + c;
  dt = bench::Now() - t0;
  std::printf("sum of two %zu-term polynomials: %.3f s\n", c.size(), dt);
}

// Exact integer reads of a million terms with large coefficients: values
// 0/1 (every product fits 64 bits), and values of 65,535 whose products of
// four factors need 128 bits. Nothing overflows, so neither leaves the
// narrow roads; the figures are the cost of exactness on the common read.
void IntegerDecodes() {
  const std::size_t kTerms = 1000000;
  const std::uint32_t kVars = 1000;
  auto terms = RandomTerms(kTerms, kVars, 3);
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> coefficient(-2147483647, 2147483647);
  Poly<Binary, int> p;
  for (const Term& t : terms) p.AddTerm(t, coefficient(rng));
  for (const std::int32_t value : {1, 65535}) {
    const std::vector<std::int32_t> values(kVars, value);
    double best = 1e9;
    std::int64_t v = 0;
    for (int round = 0; round < 5; ++round) {
      const double t0 = bench::Now();
      try {
        v = DecodeList(p, values, value);
      } catch (const std::overflow_error&) {
        v = -1;  // the sum of products past 64 bits: refused, as it should be
      }
      best = std::min(best, bench::Now() - t0);
    }
    std::printf("integer decode %zu terms, values %d: %.4f s, %.1f M terms/s (value %lld)\n", p.size(), value, best,
                p.size() / best / 1e6, static_cast<long long>(v));
  }
}

}  // namespace

int main() {
  KeepFreedMemoryForReuse();
  SmallTables();
  LargeTable();
  IntegerDecodes();
  Products();
  std::printf("peak RSS: %.1f MB\n", bench::PeakRss() / 1e6);
}
