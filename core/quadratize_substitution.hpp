// Pair substitution: the product of two variables x_i x_j of a term is
// replaced by one auxiliary variable a, again and again until two variables
// are left. The quadratizer remembers every pair for its whole life, so later
// terms and later polynomials reuse the same variable. Each call then adds, for
// every pair it used, w (x_i x_j - 2 x_i a - 2 x_j a + 3 a): zero exactly when
// a = x_i x_j and at least w otherwise. w is the larger of the summed positive
// and the summed negative coefficients of the terms that used the pair in the
// call, times the substitution multiplier: a wrong a can gain at most that
// much, so with a multiplier of at least 1 (1.01 unless changed) the minimum
// over the auxiliary variables is the original value.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "core/exact_terms.hpp"
#include "core/poly.hpp"
#include "core/quadratize_state.hpp"
#include "core/quadratize_terms.hpp"

namespace libkavit {

// Sums of the negative and of the positive coefficients that went through
// each pair during one call (integers are summed in 64 bits).
template <class C>
struct SubstitutionWeights {
  using Sum = std::conditional_t<std::is_same_v<C, double>, double, std::int64_t>;
  struct Entry {
    Sum negative = 0;
    Sum positive = 0;
  };
  boost::unordered_flat_map<Quadratizer::PairKey, Entry, Quadratizer::PairKeyHash> pairs;

  void Record(const Quadratizer::PairKey& key, C c) {
    Entry& e = pairs[key];
    if (c < C(0)) e.negative += static_cast<Sum>(c);
    else e.positive += static_cast<Sum>(c);
  }
};

// Working lists of one call, reused from term to term.
struct SubstitutionScratch {
  std::vector<std::uint32_t> pending, rest, found, kept;
  std::vector<char> rest_alive, pending_alive;
};

namespace quadratize_detail {

inline std::uint32_t PairVariable(Quadratizer& q, const Quadratizer::PairKey& key) {
  auto it = q.substitution_map.find(key);
  if (it != q.substitution_map.end()) return it->second;
  const std::uint32_t a = q.NewVariable();
  q.substitution_map.emplace(key, a);
  return a;
}

// Replaces the two front variables of the list by their pair's variable,
// appended at the back, until two are left; adds c times what is left.
template <class C, class Out>
void PairFromFront(std::vector<std::uint32_t>& list, C c, Out& out, Quadratizer& q, SubstitutionWeights<C>& weights) {
  std::size_t head = 0;
  while (list.size() - head > 2) {
    const Quadratizer::PairKey key{list[head], list[head + 1]};
    list.push_back(PairVariable(q, key));
    weights.Record(key, c);
    head += 2;
  }
  out.AddTerm(MakeTerm<Binary>(list.begin() + head, list.end()), c);
}

}  // namespace quadratize_detail

// Queue substitution: always the two front variables, keyed in queue order;
// terms of degree two or less are copied unchanged.
template <class C, class Out>
void ReduceTermByQueue(const Term& t, C c, Out& out, Quadratizer& q, SubstitutionWeights<C>& weights,
                       SubstitutionScratch& s) {
  if (t.size() <= 2) {
    out.AddTerm(t, c);
    return;
  }
  s.pending.assign(t.indices.begin(), t.indices.end());
  quadratize_detail::PairFromFront(s.pending, c, out, q, weights);
}

// Substitution with reuse: every pair already known to the quadratizer is
// used first, as often as it applies (an auxiliary variable found in one pass
// can pair again in the next); what is left is paired smallest indices first
// with new variables. Applies to every degree: a quadratic term whose pair is
// known becomes linear.
template <class C, class Out>
void ReduceTermBySubstitution(const Term& t, C c, Out& out, Quadratizer& q,
                              SubstitutionWeights<C>& weights, SubstitutionScratch& s) {
  const auto& map = q.substitution_map;
  if (t.size() <= 1 || (t.size() == 2 && map.empty())) {
    out.AddTerm(t, c);
    return;
  }
  auto& pending = s.pending;
  auto& rest = s.rest;
  auto& found = s.found;
  pending.assign(t.indices.begin(), t.indices.end());
  rest.clear();
  while (!pending.empty()) {
    found.clear();
    s.pending_alive.assign(pending.size(), 1);
    s.rest_alive.assign(rest.size(), 1);
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (!s.pending_alive[i]) continue;
      const std::uint32_t f = pending[i];
      bool matched = false;
      for (std::size_t j = i + 1; j < pending.size() && !matched; ++j) {
        if (!s.pending_alive[j]) continue;
        const Quadratizer::PairKey key{f, pending[j]};
        if (auto it = map.find(key); it != map.end()) {
          found.push_back(it->second);
          weights.Record(key, c);
          s.pending_alive[j] = 0;
          matched = true;
        }
      }
      for (std::size_t j = 0; j < rest.size() && !matched; ++j) {
        if (!s.rest_alive[j]) continue;
        const Quadratizer::PairKey key{std::min(f, rest[j]), std::max(f, rest[j])};
        if (auto it = map.find(key); it != map.end()) {
          found.push_back(it->second);
          weights.Record(key, c);
          s.rest_alive[j] = 0;
          matched = true;
        }
      }
      if (matched) s.pending_alive[i] = 0;
    }
    s.kept.clear();
    for (std::size_t j = 0; j < rest.size(); ++j)
      if (s.rest_alive[j]) s.kept.push_back(rest[j]);
    for (std::size_t j = 0; j < pending.size(); ++j)
      if (s.pending_alive[j]) s.kept.push_back(pending[j]);
    rest.swap(s.kept);
    std::sort(found.begin(), found.end());
    pending.swap(found);
  }
  // x x == x: a variable met twice (an auxiliary variable that is also one
  // of the term's own) counts once.
  std::sort(rest.begin(), rest.end());
  rest.erase(std::unique(rest.begin(), rest.end()), rest.end());
  quadratize_detail::PairFromFront(rest, c, out, q, weights);
}

namespace quadratize_detail {

// The weight of a pair's penalty. Integer weights are truncated toward zero;
// a factor that truncates a non-zero base to 0 falls back to the base's sign
// so that the pair is still penalised. The weight enters the result exactly,
// and the result's coefficients are checked where they are summed; one of
// 2^63 or more (a huge multiplier) is refused here already, naming its pair,
// as no sum of the result could bring it back into 32 bits.
template <class C>
Derived<C> PenaltyWeight(const typename SubstitutionWeights<C>::Entry& e, const Quadratizer::PairKey& key) {
  const auto base = std::max(e.positive, -e.negative);
  if constexpr (std::is_same_v<C, double>) {
    return base * substituion_multiplier;
  } else {
    const double scaled = std::trunc(static_cast<double>(base) * substituion_multiplier);
    if (std::isnan(scaled)) throw std::invalid_argument("the substitution multiplier must not be NaN");
    if (!(std::fabs(scaled) < 9223372036854775808.0)) {
      char digits[32];
      const auto end = std::to_chars(digits, digits + sizeof digits, scaled).ptr;
      throw std::overflow_error(DerivedOverflowText<Binary>(kQuadratizationOverflow, DefaultSymbol<Binary>(),
                                                            PairTerm(key.first, key.second), std::string(digits, end)));
    }
    const Wide w = static_cast<std::int64_t>(scaled);
    if (w != 0) return w;
    return base > 0 ? 1 : (base < 0 ? -1 : 0);
  }
}

}  // namespace quadratize_detail

// Adds the penalty of every pair that this call used.
template <class C, class Out>
void AddSubstitutionPenalties(const Quadratizer& q, const SubstitutionWeights<C>& weights, Out& out) {
  using quadratize_detail::PairTerm;
  using quadratize_detail::SingleTerm;
  using quadratize_detail::Times;
  for (const auto& [key, entry] : weights.pairs) {
    const std::uint32_t a = q.substitution_map.at(key);
    const auto w = quadratize_detail::PenaltyWeight<C>(entry, key);
    out.AddTerm(PairTerm(key.first, key.second), w);
    out.AddTerm(PairTerm(key.first, a), Times(w, -2));
    out.AddTerm(PairTerm(key.second, a), Times(w, -2));
    out.AddTerm(SingleTerm(a), Times(w, 3));
  }
}

}  // namespace libkavit
