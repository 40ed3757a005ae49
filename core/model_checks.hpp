// What keeps a quadratic model the problem its user wrote: no coefficient the
// model holds, hands out or solves is infinite or NaN. Polynomials and
// matrices take any double; a model refuses one that is not finite where it
// enters (the objective, a constraint's polynomial, a penalty, a weighted sum
// of them), with std::invalid_argument naming the value and its term.
//
// Sums are checked by a bound first: the largest objective magnitude plus
// every penalty's largest magnitude times its weight. Below half the largest
// double no sum of the model's coefficients, in whatever order it is formed,
// can overflow; above it (coefficients near 1e308) the sums are formed
// exactly in the orders the model's readers use.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/coefficient.hpp"
#include "core/coefficient_range.hpp"
#include "core/constraint.hpp"
#include "core/constraint_facts.hpp"
#include "core/matrix.hpp"
#include "core/memory.hpp"
#include "core/parallel.hpp"
#include "core/poly.hpp"
#include "core/term.hpp"

namespace libkavit {

inline constexpr const char* kNonFiniteCoefficient = "a coefficient of a quadratic model must be finite";

// A bound on the magnitude of every sum below which none can overflow.
inline constexpr double kSafeSumBound = std::numeric_limits<double>::max() / 2;

namespace model_check_detail {

// A coefficient as text: the stream's default form, NaN always as "nan".
inline std::string ValueText(double v) {
  if (std::isnan(v)) return "nan";
  std::ostringstream os;
  os << v;
  return os.str();
}

[[noreturn]] inline void Refuse(const std::string& facts) {
  throw std::invalid_argument(std::string(kNonFiniteCoefficient) + ": " + facts);
}

}  // namespace model_check_detail

// Refuses the first coefficient of p that is not finite, if any; `where`
// says whose polynomial it is ("of the objective").
template <class V, class C>
void RefuseNonFinite(const Poly<V, C>& p, const std::string& where) {
  if constexpr (std::is_floating_point_v<C>) {
    for (const auto& [t, c] : p.terms)
      if (!std::isfinite(c))
        model_check_detail::Refuse(model_check_detail::ValueText(c) + " at " + TermText<V>(t) + " " + where);
  }
}

// The same for the cells of a matrix objective and its constant.
template <class V, class C>
void RefuseNonFinite(const CoefficientMatrix<V, C>& m, C constant) {
  if constexpr (std::is_floating_point_v<C>) {
    const std::size_t n = m.size();
    for (std::size_t i = 0; i < n; ++i) {
      const C* row = m.row(i);
      for (std::size_t j = i; j < n; ++j)
        if (!std::isfinite(row[j - i]))
          model_check_detail::Refuse(model_check_detail::ValueText(row[j - i]) + " at (" + std::to_string(i) + ", " +
                                     std::to_string(j) + ") of the matrix");
    }
    if (!std::isfinite(constant)) model_check_detail::Refuse(model_check_detail::ValueText(constant) + " as the constant");
  }
}

// A copy of a matrix made in one walk that also takes the range of its
// cells: stretches of equal length side by side, each the first touch of its
// part of the fresh cells.
template <class V, class C>
CoefficientMatrix<V, C> CopyWithRange(const CoefficientMatrix<V, C>& m, CoefficientRange& range) {
  const std::size_t cells = m.cell_count();
  CoefficientMatrix<V, C> out = [&] {
    SkipPrefaultScope first_touch_in_stretches;
    return CoefficientMatrix<V, C>(m.size(), typename CoefficientMatrix<V, C>::Uninitialised{});
  }();
  const unsigned tasks = TasksFor(cells);
  std::vector<CoefficientRange> ranges(tasks);
  ParallelTasks(tasks, [&](unsigned k) {
    const std::size_t first = cells * k / tasks, last = cells * (k + 1) / tasks;
    ranges[k] = CoefficientRange::OfValues(m.data() + first, last - first, out.data() + first);
  });
  for (const CoefficientRange& r : ranges) range.Widen(r);
  return out;
}

// One weighted penalty of a model, as its sums read it.
template <class V, class CC, class W>
struct WeightedPart {
  const Poly<V, CC>* penalty;
  W weight;
};

// The exact check behind the bound: the sums of the weighted penalties in
// model order (how the penalty part and the matrix readers form them), each
// objective form followed by them (how the model polynomial is formed), and
// the objective added last to the penalties (how the matrix is formed). Each
// partial sum must stay finite; the first that does not is refused with its
// term.
template <class V, class CC, class W>
void RefuseOverflowingSums(const std::vector<const Poly<V, double>*>& objectives,
                           const std::vector<WeightedPart<V, CC, W>>& parts) {
  auto refuse = [](double sum, const Term& t) {
    model_check_detail::Refuse("the objective and the weighted penalties add up to " +
                               model_check_detail::ValueText(sum) + " at " + TermText<V>(t) +
                               (t.empty() ? "" : " (logical indices)"));
  };
  auto add_parts = [&](Poly<V, double>& sum) {
    for (const auto& part : parts) {
      for (const auto& [t, c] : part.penalty->terms) {
        const double v = static_cast<double>(c) * static_cast<double>(part.weight);
        if (IsZero(v)) continue;
        const double s = AddCoef(sum.CoefficientOf(t), v);
        if (!std::isfinite(s)) refuse(s, t);
        sum.AddTerm(t, v);
      }
    }
  };
  Poly<V, double> penalties;
  add_parts(penalties);
  for (const Poly<V, double>* objective : objectives) {
    for (const auto& [t, c] : objective->terms) {
      const double s = AddCoef(penalties.CoefficientOf(t), c);
      if (!std::isfinite(s)) refuse(s, t);
    }
    Poly<V, double> whole;
    whole.terms = objective->terms;
    add_parts(whole);
  }
}

}  // namespace libkavit
