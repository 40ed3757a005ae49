// Reduction of a polynomial of any degree to degree two at most with
// auxiliary variables drawn from a Quadratizer. Spin polynomials have one
// reduction (by degree and sign, the method is not consulted); binary ones
// follow the Quadratizer's method:
//
//   method                    negative term    positive term    after the last term
//   ISHIKAWA_KZFD (0, other)  negative-term    positive-term    -
//   SUBSTITUTION (1)          reuse            reuse            pair penalties
//   SUBSTITUTION_KZFD (2)     negative-term    reuse            pair penalties
//   ISHIKAWA (3)              negative-term    positive-term    -
//   SUBSTITUTION_FIFO (4)     queue            queue            pair penalties
//
// Every method keeps the minimum: for every assignment of the input's
// variables, the minimum of the result over the auxiliary variables is the
// input's value. (The positive-term construction is not exact for a negative
// coefficient, so no method sends negative terms to it.) Integer results are
// computed exactly, and one with a coefficient that does not fit 32 bits is
// refused (std::overflow_error, kQuadratizationOverflow with the term and the
// value): wrapped, it would have another minimum.
//
// Terms are visited in the order of the input's table, which numbers the
// auxiliary variables. All working storage belongs to the call, so separate
// Quadratizers can be used on separate threads at once.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/exact_terms.hpp"
#include "core/poly.hpp"
#include "core/quadratize_binary.hpp"
#include "core/quadratize_spin.hpp"
#include "core/quadratize_state.hpp"
#include "core/quadratize_substitution.hpp"

namespace libkavit {

namespace quadratize_detail {

enum class TermRule { kNegative, kPositive, kReuse, kQueue };

struct MethodRow {
  TermRule negative;
  TermRule positive;
  bool substitutes;  // keeps pair weights and adds their penalties
};

inline MethodRow RowOf(QuadratizationMethod m) {
  switch (m) {
    case QuadratizationMethod::SUBSTITUTION: return {TermRule::kReuse, TermRule::kReuse, true};
    case QuadratizationMethod::SUBSTITUTION_KZFD: return {TermRule::kNegative, TermRule::kReuse, true};
    case QuadratizationMethod::ISHIKAWA: return {TermRule::kNegative, TermRule::kPositive, false};
    case QuadratizationMethod::SUBSTITUTION_FIFO: return {TermRule::kQueue, TermRule::kQueue, true};
    default: return {TermRule::kNegative, TermRule::kPositive, false};
  }
}

template <class C>
TermRule RuleFor(const MethodRow& row, C c) {
  return c < C(0) ? row.negative : row.positive;
}

// Terms that a rule may write for one input term (before merging).
inline std::size_t OutputEstimate(TermRule rule, std::size_t d) {
  switch (rule) {
    case TermRule::kNegative: return NegativeTermCount(d);
    case TermRule::kPositive: return PositiveTermCount(d);
    default: return d >= 3 ? 1 + 4 * (d - 2) : 1;
  }
}

// Bounds, over |c|, on the sum of the magnitudes of the coefficients that
// the reduction of c t (t of degree d) writes. Below 2^31 for a whole
// polynomial, no coefficient or partial sum of the result can leave 32 bits,
// and integer results are written without the exact sums (the common case
// of small integer weights, which then costs what real ones do).
//   negative-term: (d - 1) on the auxiliary variable, 1 on each of d pairs;
//   positive-term: sum_i (2 u i - 1 + u d) + d(d-1)/2 < 3 d^2;
//   reuse, queue:  1 on the term left, and at most d - 1 pair uses, each
//                  adding |c| to the base of a weight |w| <= (|m| + 1) base
//                  (m the multiplier) whose penalty writes 8 |w|;
//   spin:          K + d + d(d-1)/2 + sum_l |w_l| + 2 d k <= 5 d (d + 1).
inline double WrittenBound(TermRule rule, std::size_t d, double multiplier) {
  const double D = static_cast<double>(d);
  switch (rule) {
    case TermRule::kNegative: return d >= 3 ? 2 * D - 1 : 1;
    case TermRule::kPositive: return d >= 3 ? 3 * D * D : 1;
    default: return 1 + 8 * (std::fabs(multiplier) + 1) * (d > 1 ? D - 1 : 0);
  }
}
inline double SpinWrittenBound(std::size_t d) {
  const double D = static_cast<double>(d);
  return d >= 3 ? 5 * D * (D + 1) : 1;
}

template <class C>
Poly<Binary, C> QuadratizeBinary(const Poly<Binary, C>& p, Quadratizer& q) {
  const MethodRow row = RowOf(q.method);
  std::size_t estimate = 0, pairs = 0;
  double written = 0;
  for (const auto& [t, c] : p.terms) {
    const TermRule rule = RuleFor(row, c);
    estimate += OutputEstimate(rule, t.size());
    if ((rule == TermRule::kReuse || rule == TermRule::kQueue) && t.size() >= 3) pairs += t.size() - 2;
    if constexpr (std::is_same_v<C, int>)
      written += std::fabs(static_cast<double>(c)) * WrittenBound(rule, t.size(), substituion_multiplier);
  }
  Poly<Binary, C> out;
  out.Reserve(estimate);
  std::vector<std::uint32_t> scratch;
  SubstitutionScratch lists;
  SubstitutionWeights<C> weights;
  if (row.substitutes) weights.pairs.reserve(pairs);
  DerivedTerms<Binary, C> sink(out, kQuadratizationOverflow, NeedsExactSums(written));
  for (const auto& [t, c] : p.terms) {
    switch (RuleFor(row, c)) {
      case TermRule::kNegative: ReduceNegativeTerm(t, c, sink, q); break;
      case TermRule::kPositive: ReducePositiveTerm(t, c, sink, q, scratch); break;
      case TermRule::kReuse: ReduceTermBySubstitution(t, c, sink, q, weights, lists); break;
      case TermRule::kQueue: ReduceTermByQueue(t, c, sink, q, weights, lists); break;
    }
  }
  if (row.substitutes) AddSubstitutionPenalties(q, weights, sink);
  sink.Finish();
  return out;
}

template <class C>
Poly<Ising, C> QuadratizeSpin(const Poly<Ising, C>& p, Quadratizer& q) {
  std::size_t estimate = 0;
  double written = 0;
  for (const auto& [t, c] : p.terms) {
    estimate += SpinTermCount(t.size());
    if constexpr (std::is_same_v<C, int>) written += std::fabs(static_cast<double>(c)) * SpinWrittenBound(t.size());
  }
  Poly<Ising, C> out;
  out.Reserve(estimate);
  std::vector<std::uint32_t> scratch;
  DerivedTerms<Ising, C> sink(out, kQuadratizationOverflow, NeedsExactSums(written));
  for (const auto& [t, c] : p.terms) ReduceSpinTerm(t, c, sink, q, scratch);
  sink.Finish();
  return out;
}

// Whether the reduction may replace a pair of binary variables by one made
// earlier: only then does it touch a polynomial that is already quadratic.
template <class V>
bool PairReuseMayApply(const Quadratizer& q) {
  if constexpr (kIsBinary<V>) {
    const MethodRow row = RowOf(q.method);
    return !q.substitution_map.empty() && (row.negative == TermRule::kReuse || row.positive == TermRule::kReuse);
  } else {
    return false;
  }
}

// The same test from the highest degree of the terms, for callers that
// have it from a walk of their own.
template <class V>
bool IsAlreadyQuadraticOfDegree(std::int64_t max_degree, const Quadratizer& q) {
  return max_degree <= 1 || (max_degree == 2 && !PairReuseMayApply<V>(q));
}

// True when every term would come out unchanged.
template <class V, class C>
bool IsAlreadyQuadratic(const Poly<V, C>& p, const Quadratizer& q) {
  const bool reuse_may_apply = PairReuseMayApply<V>(q);
  for (const auto& [t, c] : p.terms) {
    if (t.size() > 2) return false;
    if (reuse_may_apply && t.size() == 2) return false;
  }
  return true;
}

}  // namespace quadratize_detail

// The input reduced to degree two at most, with the default symbol of its kind.
template <class V, class C>
Poly<V, C> Quadratize(const Poly<V, C>& p, Quadratizer& q) {
  if constexpr (kIsBinary<V>) return quadratize_detail::QuadratizeBinary(p, q);
  else return quadratize_detail::QuadratizeSpin(p, q);
}

// The same for a polynomial the caller gives up: one that is already
// quadratic is passed through without copying its table (the common case of
// squared linear penalties).
template <class V, class C>
Poly<V, C> Quadratize(Poly<V, C>&& p, Quadratizer& q) {
  Poly<V, C> r;
  if (quadratize_detail::IsAlreadyQuadratic(p, q)) {
    r.terms.swap(p.terms);
  } else {
    Poly<V, C> reduced = Quadratize(static_cast<const Poly<V, C>&>(p), q);
    r.terms.swap(reduced.terms);
  }
  return r;
}

// The same for a polynomial known to have no term above `degree_bound` (a
// square of a linear form has none above two): when that bound already
// shows it is left as it is, the table is taken over without being walked.
template <class V, class C>
Poly<V, C> QuadratizeOfDegreeAtMost(Poly<V, C>&& p, std::int64_t degree_bound, Quadratizer& q) {
  if (!quadratize_detail::IsAlreadyQuadraticOfDegree<V>(degree_bound, q)) return Quadratize(std::move(p), q);
  Poly<V, C> r;
  r.terms.swap(p.terms);
  return r;
}

}  // namespace libkavit
