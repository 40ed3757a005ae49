// Arithmetic of constraint penalties. Integer polynomials wrap at 32 bits in
// general, but a penalty that wrapped would be a different penalty, one whose
// minimum may well be infeasible; so the penalty builders compute integer
// coefficients exactly and refuse one that does not fit with
// std::overflow_error, whose text names the value and its term. Real
// penalties use the ordinary operations.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "core/constraint_facts.hpp"
#include "core/exact_value.hpp"
#include "core/poly.hpp"
#include "core/poly_ops.hpp"

namespace libkavit {

inline constexpr const char* kPenaltyOverflow = "penalty coefficient does not fit a 32-bit integer";

namespace penalty_detail {
// The coefficient v of the term t, refused when it does not fit; the text
// names the value and the term.
template <class V, class W>
int FittingCoefficient(W v, const Term& t) {
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    throw std::overflow_error(std::string(kPenaltyOverflow) + ": " + exact::Text(v) + " at " + TermText<V>(t));
  return static_cast<int>(v);
}

// Adds `delta` to the coefficient of `t`, refusing a sum that does not fit.
template <class V>
void AddExactly(Poly<V, int>& p, const Term& t, std::int64_t delta) {
  const auto it = p.FindTerm(t);
  const std::int64_t old = it == p.end() ? 0 : it->second;
  const int sum = FittingCoefficient<V>(old + delta, t);
  // The wrapped delta takes the stored coefficient to exactly `sum`.
  p.AddTerm(t, AddCoef(sum, NegCoef(static_cast<int>(old))));
}
}  // namespace penalty_detail

// a -= b.
template <class V, class C>
void SubtractPenalty(Poly<V, C>& a, const Poly<V, C>& b) {
  if constexpr (std::is_same_v<C, int>) {
    if (&a == &b) {
      a.Clear();
      return;
    }
    for (const auto& [t, c] : b.terms) penalty_detail::AddExactly(a, t, -static_cast<std::int64_t>(c));
  } else {
    a -= b;
  }
}

// p - v as a new polynomial with p's symbol.
template <class V, class C>
Poly<V, C> ShiftedPenalty(const Poly<V, C>& p, C v) {
  Poly<V, C> r(p);
  if constexpr (std::is_same_v<C, int>) penalty_detail::AddExactly(r, Term(), -static_cast<std::int64_t>(v));
  else AddConstant(r, NegCoef(v));
  return r;
}

// k p.
template <class V, class C>
Poly<V, C> ScaledPenalty(const Poly<V, C>& p, int k) {
  if constexpr (std::is_same_v<C, int>) {
    Poly<V, C> r(p);
    for (auto& [t, c] : r.terms.Mutable())
      c = penalty_detail::FittingCoefficient<V>(static_cast<std::int64_t>(c) * k, t);
    return r;
  } else {
    return p * k;
  }
}

}  // namespace libkavit
