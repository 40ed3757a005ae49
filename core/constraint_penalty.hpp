// The penalty of a constraint standing alone, over the user's own variable
// indices: what a client that sends penalties directly, or a user reading a
// constraint's penalty, gets. Outside a model there is nowhere to put
// auxiliary variables, so a penalty that needs any is refused.
#pragma once

#include <stdexcept>
#include <utility>

#include "core/constraint.hpp"
#include "core/constraint_facts.hpp"
#include "core/constraint_term.hpp"
#include "core/quadratize_state.hpp"

namespace libkavit {

inline constexpr const char* kAncillaryRefused = "Publishing ancillary variables is prohibited.";

// Computes the penalty with a fresh Quadratizer and stores it together with
// the polynomial it was made from. Both slots are filled or neither: a term
// of degree three or more is refused before the generator runs, a generator
// that drew variables after it ran. A missing generator (a default-
// constructed constraint) raises std::bad_function_call in the words a model
// of it gives (MissingPenalty).
template <class V, class C>
void PenaltyWithoutAncillary(Constraint<V, C>& c) {
  if (!c.penalty_func) throw MissingPenalty(QuotedConstraint(c));
  for (const auto& [t, coefficient] : c.poly.terms)
    if (t.size() > 2) throw std::runtime_error(kAncillaryRefused);
  Quadratizer q;
  Poly<V, C> generated = c.penalty_func(c.poly, q);
  if (q.variable_count != 0) throw std::runtime_error(kAncillaryRefused);
  c.logical_poly = c.poly;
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

}  // namespace libkavit
