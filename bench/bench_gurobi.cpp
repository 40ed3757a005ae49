// Building the Gurobi model of a 10,000-variable QUBO with 1,000 linear
// constraints, up to the call that optimises (variables, objective, the
// batched linear constraints), against inserting the same terms into a
// polynomial. Goal: the build costs at most 3x the insertion. The model is
// built in the stand-in library of the tests, whose entry points copy what
// they are given as a library must.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/bench_common.hpp"
#include "client/gurobi/gurobi.hpp"
#include "core/constraint_builders.hpp"
#include "core/model.hpp"

using namespace libkavit;
using client::GurobiClient;

using bench::Best;

namespace {

constexpr std::uint32_t kVariables = 10000;
constexpr int kConstraints = 1000;
constexpr int kConstraintSize = 100;

Term MakeTerm2(std::uint32_t i, std::uint32_t j) {
  std::vector<std::uint32_t> v{std::min(i, j), std::max(i, j)};
  return MakeTermFrom<Binary>(v);
}

}  // namespace

int main() {
  std::mt19937_64 rng(1);
  std::uniform_int_distribution<std::uint32_t> var(0, kVariables - 1);
  std::uniform_real_distribution<double> coefficient(-1.0, 1.0);

  // The QUBO: every linear term and 100 couplings per variable (~10^6 terms).
  std::vector<std::pair<Term, double>> objective_terms;
  for (std::uint32_t i = 0; i < kVariables; ++i) {
    std::vector<std::uint32_t> one{i};
    objective_terms.emplace_back(MakeTermFrom<Binary>(one), coefficient(rng));
    for (int k = 0; k < 100; ++k) {
      const std::uint32_t j = var(rng);
      if (j != i) objective_terms.emplace_back(MakeTerm2(i, j), coefficient(rng));
    }
  }
  std::vector<std::vector<std::pair<Term, double>>> constraint_terms(kConstraints);
  for (auto& c : constraint_terms)
    for (int k = 0; k < kConstraintSize; ++k) {
      std::vector<std::uint32_t> one{var(rng)};
      c.emplace_back(MakeTermFrom<Binary>(one), 1.0);
    }

  // Baseline: the same terms inserted into polynomials.
  std::size_t inserted = 0;
  const double insert_s = Best([&] {
    Poly<Binary, double> f;
    for (const auto& [t, c] : objective_terms) f.AddTerm(t, c);
    inserted = f.size();
    for (const auto& terms : constraint_terms) {
      Poly<Binary, double> g;
      for (const auto& [t, c] : terms) g.AddTerm(t, c);
      inserted += g.size();
    }
  });

  Poly<Binary, double> f;
  for (const auto& [t, c] : objective_terms) f.AddTerm(t, c);
  std::vector<ConstraintTerm<Binary, double, double>> terms;
  for (const auto& ts : constraint_terms) {
    Poly<Binary, double> g;
    for (const auto& [t, c] : ts) g.AddTerm(t, c);
    terms.emplace_back(constraint::Penalty(std::move(g), Condition<double>{condition_kind::kLessEqual, 10.0}, ""),
                       1.0);
  }
  QuadraticModel<Binary, double> model(f, std::move(terms));

  GurobiClient client;
  client.gurobi_path.set(CORVANE_GUROBI_STANDIN);
  client.BuildModel(model.LogicalObjective(), model.LogicalConstraints(), model.NumLogicalVars());  // loads the library
  const double build_s = Best([&] {
    auto m = client.BuildModel(model.LogicalObjective(), model.LogicalConstraints(), model.NumLogicalVars());
  });
  const double ratio = build_s / insert_s;
  std::printf("Gurobi model of %u variables, %zu objective terms, %d linear constraints of %d terms\n", kVariables,
              f.size(), kConstraints, kConstraintSize);
  std::printf("insert %zu terms into polynomials %7.1f ms | build the Gurobi model %7.1f ms | build / insert %.2f %s\n",
              inserted, insert_s * 1e3, build_s * 1e3, ratio, ratio <= 3.0 ? "(goal met)" : "(goal missed)");
  std::printf("peak RSS %.0f MB\n", bench::PeakRss() / 1e6);
  return 0;
}
