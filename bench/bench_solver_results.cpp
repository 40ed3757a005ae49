// Post-processing of many answers: 10,000 answers of a 10,000-variable
// model are decoded into the user's variables (objective energy and
// feasibility), deduplicated, filtered and sorted; the cost is compared with
// reading the same answers as text ("0 1 0 ...", one line each).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_common.hpp"
#include "core/constraint_builders.hpp"
#include "core/model.hpp"
#include "core/quadratize_terms.hpp"
#include "solver/pipeline.hpp"
#include "solver/result.hpp"

using namespace libkavit;
using quadratize_detail::PairTerm;
using quadratize_detail::SingleTerm;

int main() {
  constexpr std::uint32_t kVars = 10000;
  constexpr std::size_t kAnswers = 10000;

  // A sparse quadratic objective (a chain plus linear terms) and one
  // equality over the first 100 variables.
  Poly<Binary, double> objective;
  for (std::uint32_t i = 0; i < kVars; ++i) {
    objective.AddTerm(SingleTerm(i), 1.0 + (i % 7));
    if (i + 1 < kVars) objective.AddTerm(PairTerm(i, i + 1), -2.0);
  }
  Poly<Binary, double> first;
  for (std::uint32_t i = 0; i < 100; ++i) first.AddTerm(SingleTerm(i), 1.0);
  QuadraticModel<Binary, double> model(objective, constraint::EqualToImpl(first, 1.0, false, ""));

  std::mt19937_64 rng(7);
  std::vector<client::LogicalSolution<double>> answers(kAnswers);
  std::string text;
  text.reserve(kAnswers * kVars * 2);
  for (std::size_t a = 0; a < kAnswers; ++a) {
    auto& s = answers[a];
    s.values.resize(model.NumLogicalVars());
    for (auto& v : s.values) v = static_cast<int>(rng() & 1);
    // Every fourth answer repeats the one before it.
    // Half of the answers satisfy the equality (exactly one of the first 100
    // is 1); every fourth repeats the one before it.
    if (a % 2 == 0) {
      std::fill(s.values.begin(), s.values.begin() + 100, 0);
      s.values[rng() % 100] = 1;
    }
    if (a % 4 == 3) s.values = answers[a - 1].values;
    s.energy = static_cast<double>(rng() % 1000);
    if (a % 4 == 3) s.energy = answers[a - 1].energy;
    s.frequency = 1;
    for (std::size_t i = 0; i < kVars; ++i) {
      text += static_cast<char>('0' + s.values[i]);
      text += i + 1 < kVars ? ' ' : '\n';
    }
  }

  // Reading the answers' bytes: tokens to value lists.
  double t0 = bench::Now();
  std::vector<std::vector<int>> parsed;
  parsed.reserve(kAnswers);
  {
    std::vector<int> row;
    row.reserve(kVars);
    for (char c : text) {
      if (c == '0' || c == '1') row.push_back(c - '0');
      else if (c == '\n') parsed.push_back(std::move(row)), row = {}, row.reserve(kVars);
    }
  }
  const double read_s = bench::Now() - t0;

  t0 = bench::Now();
  auto result = pipeline::MakeSolverResult(model, answers);
  const double decode_s = bench::Now() - t0;
  t0 = bench::Now();
  result.Deduplicate();
  const double dedup_s = bench::Now() - t0;
  t0 = bench::Now();
  result.Filter();
  result.Sort();
  const double filter_sort_s = bench::Now() - t0;

  const double total = decode_s + dedup_s + filter_sort_s;
  std::printf("answers: %zu x %u values (%.0f MB of text), %zu parsed\n", kAnswers, kVars, text.size() / 1e6,
              parsed.size());
  std::printf("read text: %.3f s (%.0f MB/s)\n", read_s, text.size() / 1e6 / read_s);
  std::printf("decode: %.3f s, deduplicate: %.3f s, filter+sort: %.3f s; %zu solutions left\n", decode_s, dedup_s,
              filter_sort_s, result.solutions.size());
  std::printf("post-processing / reading: %.2fx (goal <= 2x)\n", total / read_s);
  std::printf("peak RSS: %.0f MB\n", bench::PeakRss() / 1e6);
  return 0;
}
