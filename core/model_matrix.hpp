// The dense matrix of a real model written straight from its objective and
// its weighted penalties, without first gathering the penalties into one
// polynomial.
//
// The cells are the ones ConvertToMatrix gives for the objective plus the sum
// of the penalties: each penalty cell gathers its contributions in constraint
// order under the insert-or-add rule (a contribution that the zero rule calls
// zero is skipped, a sum that it calls zero empties the cell), and the
// objective's coefficient is added last (a + b == b + a exactly). The rows
// are cut into bands of equal cell counts; the additions are sorted by band
// (the objective and runs of penalties side by side), and each band is
// zero-filled and written by a thread of its own, which is also the first
// touch of its fresh memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/coefficient.hpp"
#include "core/matrix.hpp"
#include "core/matrix_convert.hpp"
#include "core/memory.hpp"
#include "core/parallel.hpp"
#include "core/poly.hpp"

namespace libkavit {

namespace model_matrix_detail {

// One addition to a packed cell.
struct CellWrite {
  std::size_t cell;
  double value;
};

// Appends the additions of p's terms (value(c), those the zero rule lets
// through; the constant apart) to the lists of their rows' bands, in table
// order. Refuses, as ConvertToMatrix does, a term above degree two and then
// a variable beyond the size.
template <class V, class C, class Value>
void GatherWrites(const Poly<V, C>& p, std::size_t n, const std::vector<unsigned>& band_of_row, Value value,
                  std::vector<std::vector<CellWrite>>& out) {
  bool too_high = false, beyond = false;
  for (const auto& [t, c] : p.terms) {
    if (t.empty()) continue;
    const double v = value(c);
    if (IsZero(v)) continue;
    if (t.size() > 2) {
      too_high = true;
      continue;
    }
    const std::uint32_t i = t.indices[0], j = t.indices.back();
    if (j >= n) {
      beyond = true;
      continue;
    }
    out[band_of_row[i]].push_back({MatrixOf<V, double>::Position(i, j, n), v});
  }
  if (too_high) throw std::invalid_argument(kNotQuadratic);
  if (beyond) throw std::out_of_range(kIndexBeyondSize);
}

inline std::size_t CellsOf(std::size_t n) { return n * (n + 1) / 2; }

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
  std::size_t work = CellsOf(n) / 8 + objective.size();
  for (const auto& [p, w] : penalties) work += p->size();
  const unsigned tasks = static_cast<unsigned>(std::min<std::size_t>(TasksFor(work), std::max<std::size_t>(n, 1)));
  const std::vector<std::size_t> bands = RowBands(n, tasks);
  std::vector<unsigned> band_of_row(n);
  for (unsigned k = 0; k < tasks; ++k) std::fill(band_of_row.begin() + bands[k], band_of_row.begin() + bands[k + 1], k);

  // The additions are sorted by band (each band keeps the order of the
  // terms): the objective and runs of consecutive penalties side by side,
  // each into lists of its own. The bands are then written side by side,
  // each taking the penalty runs in order and the objective last. A refusal
  // is the one a pass over the objective and then the penalties in order
  // meets first.
  const std::size_t runs = std::max<std::size_t>(1, std::min<std::size_t>(penalties.size(), tasks > 1 ? tasks - 1 : 1));
  std::vector<std::vector<std::vector<CellWrite>>> writes(runs + 1, std::vector<std::vector<CellWrite>>(tasks));
  std::vector<std::exception_ptr> refusals(runs + 1);
  auto gather = [&](std::size_t unit) {
    try {
      if (unit == 0) {
        GatherWrites(objective, n, band_of_row, [](double c) { return c; }, writes[0]);
        return;
      }
      for (std::size_t i = penalties.size() * (unit - 1) / runs, end = penalties.size() * unit / runs; i < end; ++i) {
        const auto& [p, w] = penalties[i];
        GatherWrites(*p, n, band_of_row, [&, w = w](CC c) { return scaled(c, w); }, writes[unit]);
      }
    } catch (...) {
      refusals[unit] = std::current_exception();
    }
  };
  if (tasks > 1) {
    ParallelTasks(static_cast<unsigned>(runs + 1), [&](unsigned unit) { gather(unit); });
  } else {
    for (std::size_t unit = 0; unit <= runs; ++unit) gather(unit);
  }
  for (const std::exception_ptr& refusal : refusals)
    if (refusal) std::rethrow_exception(refusal);

  // The bands below are the first to touch the cells, each on its own core.
  MatrixOf<V, double> m = [&] {
    SkipPrefaultScope first_touch_in_bands;
    return MatrixOf<V, double>(n, typename MatrixOf<V, double>::Uninitialised{});
  }();
  ParallelTasks(tasks, [&](unsigned k) {
    const std::size_t lo = bands[k], hi = bands[k + 1];
    if (lo == hi) return;
    double* cells = m.data();
    std::fill(m.row(lo), hi < n ? m.row(hi) : cells + m.cell_count(), 0.0);
    for (std::size_t run = 1; run <= runs; ++run) {
      for (const CellWrite& w : writes[run][k]) {
        double& cell = cells[w.cell];
        cell = AddCoef(cell, w.value);
        if (IsZero(cell)) cell = 0.0;
      }
    }
    for (const CellWrite& w : writes[0][k]) cells[w.cell] = AddCoef(cells[w.cell], w.value);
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
