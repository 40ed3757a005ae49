// The penalty of a constraint standing alone, over the user's own variable
// indices: what a client that sends penalties directly, or a user reading a
// constraint's penalty, gets. Outside a model there is nowhere to put
// auxiliary variables, so a penalty that needs any is refused.
#pragma once

#include <stdexcept>
#include <utility>
#include <vector>

#include "core/constraint.hpp"
#include "core/constraint_facts.hpp"
#include "core/constraint_term.hpp"
#include "core/quadratize_state.hpp"

namespace libkavit {

inline constexpr const char* kAncillaryRefused = "Publishing ancillary variables is prohibited.";

// Computes the penalty with a fresh Quadratizer and stores it. A term of
// degree three or more is refused before the generator runs, a generator
// that drew variables after it ran (nothing is stored then). A missing
// generator (a default-constructed constraint) raises
// std::bad_function_call in the words a model of it gives (MissingPenalty).
template <class V, class C>
void PenaltyWithoutAncillary(Constraint<V, C>& c) {
  if (!c.penalty_func) throw MissingPenalty(QuotedConstraint(c));
  for (const auto& [t, coefficient] : c.poly.terms)
    if (t.size() > 2) throw std::runtime_error(kAncillaryRefused);
  Quadratizer q;
  Poly<V, C> generated = c.penalty_func(c.poly, q);
  if (q.variable_count != 0) throw std::runtime_error(kAncillaryRefused);
  c.penalty = std::move(generated);
}

// The cached penalty, computed on first use.
template <class V, class C>
const Poly<V, C>& CachedPenalty(Constraint<V, C>& c) {
  if (!c.penalty) PenaltyWithoutAncillary(c);
  return *c.penalty;
}

// The same for a term's constraint, which becomes the term's own only when
// its penalty is yet to be built.
template <class V, class C, class W>
const Poly<V, C>& CachedPenalty(ConstraintTerm<V, C, W>& t) {
  if (!t.constraint().penalty) PenaltyWithoutAncillary(t.MutableConstraint());
  return *t.constraint().penalty;
}

// ---- constraints as clients send them ----------------------------------------

// A weighted constraint as a client sends it, over the variables of the
// problem it goes with: its polynomial (absent above degree two) with the
// constraint's condition, for clients that send constraints as such, and its
// penalty with the weight, for those that send penalties.
template <class V, class C, class W>
struct SentConstraint {
  const Constraint<V, C>* constraint;
  const Poly<V, C>* poly;
  const Poly<V, C>* penalty;
  W weight;
};
template <class V, class C, class W>
using SentConstraints = std::vector<SentConstraint<V, C, W>>;

// Terms the user hands a client directly, over the user's own variables:
// each penalty computed where missing and cached in its term (refused when it
// needs auxiliary variables). The pointers are into the terms.
template <class V, class C, class W>
SentConstraints<V, C, W> OwnConstraints(std::vector<ConstraintTerm<V, C, W>>& terms) {
  SentConstraints<V, C, W> out;
  out.reserve(terms.size());
  for (auto& t : terms) {
    const Poly<V, C>& penalty = CachedPenalty(t);
    // A cached penalty is only ever made from a polynomial of degree two at most.
    out.push_back({&t.constraint(), &t.constraint().poly, &penalty, t.second});
  }
  return out;
}

}  // namespace libkavit
