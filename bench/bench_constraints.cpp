// Penalties and quadratization at fixed sizes: one_hot over 1,000 variables,
// equal_to of a 1,000-term sum, quadratization of a million terms of degree
// 3 and 4 under each method (binary real and integer, and spin), less_equal
// with the binary encoding over a 10,000-term integer sum. Each figure is set
// against the cost of inserting the same output terms into a fresh
// polynomial.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "bench/bench_common.hpp"
#include "core/constraint_builders.hpp"
#include "core/constraint_range.hpp"
#include "core/memory.hpp"
#include "core/quadratize.hpp"

using namespace libkavit;

namespace {

// Seconds to insert the terms of p one by one, in random order, into a
// fresh polynomial reserved for them. (Inserting in the order of another
// table of the same hash crowds the growing table, which says nothing
// about the work itself.)
template <class V, class C>
double InsertionCost(const Poly<V, C>& p) {
  std::vector<std::pair<Term, C>> nodes(p.terms.begin(), p.terms.end());
  std::shuffle(nodes.begin(), nodes.end(), std::mt19937(1));
  const double t0 = bench::Now();
  Poly<V, C> r;
  r.Reserve(nodes.size());
  for (auto& [t, c] : nodes) r.AddTerm(std::move(t), c);
  const double dt = bench::Now() - t0;
  if (r.size() != p.size()) std::printf("  (insertion kept %zu of %zu terms)\n", r.size(), p.size());
  return dt;
}

template <class V, class C>
void Report(const char* what, std::size_t input_terms, const Poly<V, C>& out, double dt) {
  const double insert = InsertionCost(out);
  std::printf("%-44s %9zu -> %9zu terms: %.3f s, %6.2f M out terms/s, %.2fx insertion (%.3f s), peak RSS %.0f MB\n",
              what, input_terms, out.size(), dt, out.size() / dt / 1e6, dt / insert, insert, bench::PeakRss() / 1e6);
}

template <class V, class C>
Poly<V, C> PenaltyOf(const Constraint<V, C>& c, std::uint32_t count, double& dt) {
  Quadratizer q;
  q.variable_count = count;
  const double t0 = bench::Now();
  Poly<V, C> r = c.penalty_func(c.poly, q);
  dt = bench::Now() - t0;
  return r;
}

// The squared equality penalty of a sum of 1,000 variables.
void SquaredEquality(const char* what, int max_coefficient, double value) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> coef(1, max_coefficient);
  Poly<Binary, double> p;
  for (std::uint32_t i = 0; i < 1000; ++i) p.AddTerm(quadratize_detail::SingleTerm(i), coef(rng));
  double dt;
  const auto c = EqualToChecked(p, value, "");
  const auto r = PenaltyOf(c, 1000, dt);
  Report(what, p.size(), r, dt);
}

void LessEqualBinary() {
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> coef(1, 3);
  Poly<Binary, int> p;
  for (std::uint32_t i = 0; i < 10000; ++i) p.AddTerm(quadratize_detail::SingleTerm(i), coef(rng));
  double dt;
  const auto c = constraint::LessEqualByMethod(p, 10000, "", IntegerEncodingMethod::Binary);
  const auto r = PenaltyOf(c, 10000, dt);
  Report("less_equal binary encoding, 10,000-term sum", p.size(), r, dt);
}

// A million random terms of degree 3 and 4 over 100,000 variables, both signs.
template <class V, class C>
Poly<V, C> HigherOrder(std::size_t n) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::uint32_t> var(0, 99999);
  std::uniform_int_distribution<int> degree(3, 4), coef(-5, 5);
  Poly<V, C> p;
  p.Reserve(n);
  std::uint32_t buf[4];
  while (p.size() < n) {
    const int d = degree(rng);
    for (int k = 0; k < d; ++k) buf[k] = var(rng);
    int c = 0;
    while (c == 0) c = coef(rng);
    p.AddTerm(MakeTerm<V>(buf, buf + d), static_cast<C>(c));
  }
  return p;
}

template <class V, class C>
void QuadratizeOne(const Poly<V, C>& input, QuadratizationMethod method, const char* name, const char* flavour) {
  Quadratizer q(method);
  q.variable_count = 100000;
  const double t0 = bench::Now();
  const auto r = Quadratize(input, q);
  const double dt = bench::Now() - t0;
  char what[64];
  std::snprintf(what, sizeof what, "quadratize %s %s (%u aux)", flavour, name, q.variable_count - 100000);
  Report(what, input.size(), r, dt);
}

// Binary polynomials under every method, real and integer (whose
// coefficients are derived exactly); spin ones have one reduction.
void Quadratization() {
  const std::pair<QuadratizationMethod, const char*> methods[] = {
      {QuadratizationMethod::ISHIKAWA_KZFD, "ISHIKAWA_KZFD"},
      {QuadratizationMethod::ISHIKAWA, "ISHIKAWA"},
      {QuadratizationMethod::SUBSTITUTION, "SUBSTITUTION"},
      {QuadratizationMethod::SUBSTITUTION_KZFD, "SUBSTITUTION_KZFD"},
      {QuadratizationMethod::SUBSTITUTION_FIFO, "SUBSTITUTION_FIFO"},
  };
  for (std::size_t n : {250000u, 1000000u}) {
    const auto real = HigherOrder<Binary, double>(n);
    const auto integer = HigherOrder<Binary, int>(n);
    for (const auto& [method, name] : methods) {
      QuadratizeOne(real, method, name, "real");
      QuadratizeOne(integer, method, name, "int");
    }
    QuadratizeOne(HigherOrder<Ising, double>(n), QuadratizationMethod::DEFAULT, "", "spin real");
    QuadratizeOne(HigherOrder<Ising, int>(n), QuadratizationMethod::DEFAULT, "", "spin int");
  }
}

}  // namespace

int main() {
  KeepFreedMemoryForReuse();
  SquaredEquality("one_hot, 1,000 variables", 1, 1.0);
  SquaredEquality("equal_to, 1,000-term sum", 9, 2500.0);
  Quadratization();
  LessEqualBinary();
  return 0;
}
