// The dense matrix of a real model written straight from its objective and
// its weighted penalties, without first gathering the penalties into one
// polynomial.
//
// The cells are the ones ConvertToMatrix gives for the objective plus the sum
// of the penalties: each penalty cell gathers its contributions in constraint
// order under the insert-or-add rule (a contribution that the zero rule calls
// zero is skipped, a sum that it calls zero empties the cell), and the
// objective's coefficient is added last (a + b == b + a exactly). The rows
// are cut into bands of equal cell counts; each band is zero-filled and
// written by a thread of its own, which also spreads the first touch of the
// fresh memory over the cores.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/coefficient.hpp"
#include "core/matrix.hpp"
#include "core/matrix_convert.hpp"
#include "core/parallel.hpp"
#include "core/poly.hpp"

namespace libkavit {

namespace model_matrix_detail {

// Refuses, as ConvertToMatrix does, a term above degree two and then a
// variable beyond the size; `counts` says which terms count.
template <class V, class C, class Counts>
void CheckQuadratic(const Poly<V, C>& p, std::size_t size, Counts counts) {
  for (const auto& [t, c] : p.terms)
    if (t.size() > 2 && counts(c)) throw std::invalid_argument(kNotQuadratic);
  for (const auto& [t, c] : p.terms)
    if (!t.empty() && t.indices.back() >= size && counts(c)) throw std::out_of_range(kIndexBeyondSize);
}

// First row of each of `bands` bands of about equal cell counts.
inline std::vector<std::size_t> RowBands(std::size_t n, unsigned bands) {
  std::vector<std::size_t> first{0};
  const double total = static_cast<double>(n) * static_cast<double>(n + 1) / 2;
  std::size_t row = 0;
  double cells = 0;
  for (unsigned b = 1; b < bands; ++b) {
    const double target = total * b / bands;
    while (row < n && cells < target) cells += static_cast<double>(n - row++);
    first.push_back(row);
  }
  first.push_back(n);
  return first;
}

}  // namespace model_matrix_detail

// objective + sum of w * penalty over (penalty, w) pairs, as a matrix of size n
// and its constant. Penalties whose multiplier drops them are left out by the
// caller.
template <class V, class CC, class W>
std::pair<MatrixOf<V, double>, double> ModelMatrix(const Poly<V, double>& objective,
                                                   const std::vector<std::pair<const Poly<V, CC>*, W>>& penalties,
                                                   std::size_t n) {
  using namespace model_matrix_detail;
  auto scaled = [](CC c, W w) { return static_cast<double>(c) * static_cast<double>(w); };
  CheckQuadratic(objective, n, [](double) { return true; });
  for (const auto& [p, w] : penalties)
    CheckQuadratic(*p, n, [&, w = w](CC c) { return !IsZero(scaled(c, w)); });

  MatrixOf<V, double> m(n, typename MatrixOf<V, double>::Uninitialised{});
  std::size_t work = m.cell_count() / 8 + objective.size();
  for (const auto& [p, w] : penalties) work += p->size();
  const unsigned tasks = static_cast<unsigned>(std::min<std::size_t>(TasksFor(work), std::max<std::size_t>(n, 1)));
  const std::vector<std::size_t> bands = RowBands(n, tasks);
  ParallelTasks(tasks, [&](unsigned k) {
    const std::size_t lo = bands[k], hi = bands[k + 1];
    if (lo == hi) return;
    double* first = m.row(lo);
    double* last = hi < n ? m.row(hi) : m.data() + m.cell_count();
    std::fill(first, last, 0.0);
    for (const auto& [p, w] : penalties) {
      for (const auto& [t, c] : p->terms) {
        if (t.empty() || t.indices[0] < lo || t.indices[0] >= hi) continue;
        const double v = scaled(c, w);
        if (IsZero(v)) continue;
        double& cell = m(t.indices[0], t.indices.back());
        cell = AddCoef(cell, v);
        if (IsZero(cell)) cell = 0.0;
      }
    }
    for (const auto& [t, c] : objective.terms) {
      if (t.empty() || t.indices[0] < lo || t.indices[0] >= hi) continue;
      double& cell = m(t.indices[0], t.indices.back());
      cell = AddCoef(cell, c);
    }
  });

  double penalty_constant = 0.0;
  for (const auto& [p, w] : penalties) {
    auto it = p->terms.find(Term());
    if (it == p->terms.end()) continue;
    const double v = scaled(it->second, w);
    if (IsZero(v)) continue;
    penalty_constant = AddCoef(penalty_constant, v);
    if (IsZero(penalty_constant)) penalty_constant = 0.0;
  }
  return {std::move(m), AddCoef(AddCoef(0.0, objective.Constant()), penalty_constant)};
}

}  // namespace libkavit
