// Quadratic models made by joining: an objective with constraints, and a
// model with more constraints.
//
// Constraint operands are a constraint (which enters with multiplier 1), a
// constraint term or a list of terms. Where integer and real coefficients
// meet, the result has real coefficients and the integer side is converted
// exactly; nothing is ever narrowed.
#pragma once

#include <type_traits>
#include <utility>
#include <vector>

#include "core/constraint.hpp"
#include "core/constraint_term.hpp"
#include "core/matrix.hpp"
#include "core/model.hpp"
#include "core/poly.hpp"

namespace libkavit {

namespace join_detail {

// A constraint, a term or a list (term_detail::Item), of variable kind V.
template <class X, class V>
concept ConstraintOperand = term_detail::Item<X>::value && std::is_same_v<typename term_detail::Item<X>::V, V>;

// int only when both are.
template <class A, class B>
using Promoted = std::conditional_t<std::is_same_v<A, int> && std::is_same_v<B, int>, int, double>;

template <class C, class X>
using JoinedCoefficient = Promoted<C, typename term_detail::Item<X>::C>;

// The model that holds an objective of coefficient type C and the operand in
// their own types: a term or list keeps its multipliers' type; a bare
// constraint's multiplier 1 is real unless both sides are integer.
template <class V, class C, class X, class CC = typename term_detail::Item<X>::C>
using ExactModel =
    QuadraticModel<V, C, CC, std::conditional_t<std::is_same_v<X, Constraint<V, CC>>, Promoted<C, CC>, CC>>;

// The operand as a list of terms of coefficient type R.
template <class V, class R, class X>
ConstraintList<V, R> PromotedTerms(const X& x) {
  ConstraintList<V, R> terms;
  AppendTo(terms, x);
  return terms;
}

template <class M, class X>
typename M::TermList ExactTerms(const X& x) {
  typename M::TermList terms;
  if constexpr (std::is_same_v<X, typename M::ConstraintType>) {
    terms.emplace_back(x, typename M::Term::Multiplier(1));
  } else if constexpr (std::is_same_v<X, typename M::Term>) {
    terms.push_back(x);
  } else {
    terms = x;
  }
  return terms;
}

}  // namespace join_detail

// ---- an objective and constraints -------------------------------------------------

// The model of an objective and the operand, built in the promoted
// coefficient type with the default method: the user-facing forms
// objective + constraints and constraints + objective. A matrix objective
// comes with the constant 0.
template <class V, class C, class X>
  requires join_detail::ConstraintOperand<X, V>
auto ModelFrom(const Poly<V, C>& objective, const X& x) {
  using R = join_detail::JoinedCoefficient<C, X>;
  return QuadraticModel<V, R>(model_detail::ValueAs<R>(objective), join_detail::PromotedTerms<V, R>(x));
}
template <class V, class C, class X>
  requires join_detail::ConstraintOperand<X, V>
auto ModelFrom(const CoefficientMatrix<V, C>& objective, const X& x) {
  using R = join_detail::JoinedCoefficient<C, X>;
  return QuadraticModel<V, R>(model_detail::ValueAs<R>(objective), R(0), join_detail::PromotedTerms<V, R>(x));
}

// The real model of an objective (a polynomial, or a matrix and its
// constant) and constraints that are not both real: the model is built in
// the inputs' own coefficient types (an integer objective reduced with
// integer arithmetic, each constraint's penalty by its own generator) and the
// finished model converted, so that the numbering is the one that build
// produced.
template <class V, class C, class X>
  requires join_detail::ConstraintOperand<X, V>
QuadraticModel<V, double> RealModelFrom(Poly<V, C> objective, const X& x) {
  using M = join_detail::ExactModel<V, C, X>;
  return QuadraticModel<V, double>(M(std::move(objective), join_detail::ExactTerms<M>(x)));
}
template <class V, class C, class X>
  requires join_detail::ConstraintOperand<X, V>
QuadraticModel<V, double> RealModelFrom(const CoefficientMatrix<V, C>& objective, C constant, const X& x) {
  using M = join_detail::ExactModel<V, C, X>;
  return QuadraticModel<V, double>(M(objective, constant, join_detail::ExactTerms<M>(x)));
}

// ---- a model and more constraints ---------------------------------------------------

template <class V, class C, class X>
  requires join_detail::ConstraintOperand<X, V> && std::is_same_v<join_detail::JoinedCoefficient<C, X>, C>
QuadraticModel<V, C>& operator+=(QuadraticModel<V, C>& m, const X& x) {
  return m.Append(x);
}

// A new model: a copy of m (converted to real coefficients when the operand
// is real and m is not) with the operand appended; m is unchanged.
template <class V, class C, class X>
  requires join_detail::ConstraintOperand<X, V>
QuadraticModel<V, join_detail::JoinedCoefficient<C, X>> operator+(const QuadraticModel<V, C>& m, const X& x) {
  QuadraticModel<V, join_detail::JoinedCoefficient<C, X>> r(m);
  r.Append(x);
  return r;
}
// The operand's terms still come after the model's.
template <class V, class C, class X>
  requires join_detail::ConstraintOperand<X, V>
QuadraticModel<V, join_detail::JoinedCoefficient<C, X>> operator+(const X& x, const QuadraticModel<V, C>& m) {
  return m + x;
}

}  // namespace libkavit
