// Folds of many polynomials into one: sum, product, union (OR), intersection
// (AND) and symmetric difference (XOR), over values or over the variables of
// a list of indices, and pair sums.
//
// Each fold is a row of a table (FoldRule): where it starts, how it takes
// in one value, and how a value held back for last is combined at the end.
// The module's aggregate functions hold the first value back: they call the
// user's function once first to learn the polynomial class, fold the later
// values and combine the first one last. The steps are fixed sequences of
// polynomial operations because floating-point sums and the zero rule depend
// on the order in which terms arise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "core/poly.hpp"
#include "core/poly_logic.hpp"
#include "core/poly_ops.hpp"

namespace libkavit {

// ---- products with a single term -----------------------------------------

// p = p * t: every term multiplied by t, equal products gathered.
template <class V, class C>
void MultiplyByTerm(Poly<V, C>& p, const Term& t) {
  Poly<V, C> r;
  r.terms.reserve(p.terms.size());
  for (const auto& [u, c] : p.terms) r.AddTerm(MergeIndices<V>(u, t), c);
  p.terms = std::move(r.terms);
}

// p * t into a fresh polynomial with the default symbol.
template <class V, class C>
Poly<V, C> TimesTerm(const Poly<V, C>& p, const Term& t) {
  Poly<V, C> r;
  r.terms.reserve(p.terms.size());
  for (const auto& [u, c] : p.terms) r.AddTerm(MergeIndices<V>(u, t), c);
  return r;
}

inline Term VariableTerm(std::uint32_t i) { return TermFromSorted(&i, &i + 1); }

// ---- index ranges ------------------------------------------------------------

// The indices of Python's range(start, stop, step): start, start + step, ...
// while before stop in the direction of the step. Indices are computed in 64
// bits, so none of them overflows.
class IndexRange {
 public:
  IndexRange(std::int32_t start, std::int32_t stop, std::int32_t step) : start_(start), step_(step) {
    if (step == 0) throw std::invalid_argument("step must not be zero");
    std::int64_t span = step > 0 ? std::int64_t{stop} - start : std::int64_t{start} - stop;
    std::int64_t stride = step > 0 ? std::int64_t{step} : -std::int64_t{step};
    count_ = span <= 0 ? 0 : static_cast<std::size_t>((span + stride - 1) / stride);
  }
  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  std::int64_t start() const noexcept { return start_; }
  std::int64_t step() const noexcept { return step_; }
  std::int64_t operator[](std::size_t k) const noexcept {
    return start_ + static_cast<std::int64_t>(k) * step_;
  }

 private:
  std::int64_t start_;
  std::int64_t step_;
  std::size_t count_;
};

// A range index used as a variable index. Variable indices are unsigned;
// a negative one is refused rather than wrapped to a distant variable.
inline std::uint32_t RangeVariableIndex(std::int64_t i) {
  if (i < 0) throw std::invalid_argument("variable index must be non-negative");
  return static_cast<std::uint32_t>(i);
}

// ---- the fold table ----------------------------------------------------------

enum class Aggregate { kSum, kProduct, kUnion, kIntersection, kSymmetricDifference };

template <Aggregate A>
struct FoldRule;

template <>
struct FoldRule<Aggregate::kSum> {
  static constexpr bool kBinaryOnly = false;
  template <class P>
  static P Identity() {
    return P();
  }
  template <class P>
  static void Step(P& acc, const P& v) {
    acc += v;
  }
  // A value nobody else holds gives its table to an empty accumulator.
  template <class P>
  static void Step(P& acc, P&& v) {
    if (acc.empty()) acc.terms = std::move(v.terms);
    else acc += v;
  }
  template <class P>
  static P Finish(P&& acc, const P& first) {
    acc += first;
    return std::move(acc);
  }
  template <class P>
  static void StepVariable(P& acc, Term&& t) {
    acc.AddTerm(std::move(t), typename P::Coefficient(1));
  }
};

template <>
struct FoldRule<Aggregate::kProduct> {
  static constexpr bool kBinaryOnly = false;
  template <class P>
  static P Identity() {
    P one;
    one += 1;
    return one;
  }
  template <class P>
  static void Step(P& acc, const P& v) {
    acc *= v;
  }
  template <class P>
  static P Finish(P&& acc, const P& first) {
    return acc * first;
  }
  template <class P>
  static void StepVariable(P& acc, Term&& t) {
    MultiplyByTerm(acc, t);
  }
};

// For binary variables AND is the product.
template <>
struct FoldRule<Aggregate::kIntersection> : FoldRule<Aggregate::kProduct> {
  static constexpr bool kBinaryOnly = true;
};

// Union (K = 1) and symmetric difference (K = 2) of binary polynomials:
// acc | v = acc + (1 - acc) v and acc ^ v = acc + (1 - 2 acc) v.
template <int K>
struct LogicalFoldRule {
  static constexpr bool kBinaryOnly = true;
  template <class P>
  static P Identity() {
    return P();
  }
  // 1 - K acc
  template <class P>
  static P Complement(const P& acc) {
    P t = acc * -K;
    t += 1;
    return t;
  }
  template <class P>
  static void Step(P& acc, const P& v) {
    acc += Complement(acc) * v;
  }
  // acc + first - K acc first, the product formed first.
  template <class P>
  static P Finish(P&& acc, const P& first) {
    P u = (acc * -K) * first;
    u += acc;
    u += first;
    return u;
  }
  template <class P>
  static void StepVariable(P& acc, Term&& term) {
    acc += TimesTerm(Complement(acc), term);
  }
};

template <>
struct FoldRule<Aggregate::kUnion> : LogicalFoldRule<1> {};
template <>
struct FoldRule<Aggregate::kSymmetricDifference> : LogicalFoldRule<2> {};

// ---- drivers ---------------------------------------------------------------

// The fold of `rest` values (next(k) gives value k, called in order) with
// `first` combined last.
template <Aggregate A, class P, class Next>
P FoldHeldBack(const P& first, std::size_t rest, Next&& next) {
  using Rule = FoldRule<A>;
  P acc = Rule::template Identity<P>();
  for (std::size_t k = 0; k < rest; ++k) Rule::Step(acc, next(k));
  return Rule::Finish(std::move(acc), first);
}

// The fold of a sequence of polynomials in order, from the identity.
template <Aggregate A, class It>
auto FoldAll(It first, It last) {
  using Rule = FoldRule<A>;
  using P = std::decay_t<decltype(*first)>;
  P acc = Rule::template Identity<P>();
  for (; first != last; ++first) Rule::Step(acc, *first);
  return acc;
}

// The fold of the variables of `count` indices (index(k) gives index k).
template <Aggregate A, class P, class Index>
P FoldVariables(std::size_t count, Index&& index) {
  using Rule = FoldRule<A>;
  P acc = Rule::template Identity<P>();
  for (std::size_t k = 0; k < count; ++k) Rule::StepVariable(acc, VariableTerm(index(k)));
  return acc;
}

// Sum of x_a x_b over the pairs of positions a < b, a ascending and then b.
// A pair of equal indices gives x for binary variables and 1 for spins.
template <class P, class Index>
P PairSumVariables(std::size_t count, Index&& index) {
  using V = typename P::Variable;
  P acc;
  for (std::size_t a = 0; a < count; ++a) {
    Term ta = VariableTerm(index(a));
    for (std::size_t b = a + 1; b < count; ++b)
      acc.AddTerm(MergeIndices<V>(ta, VariableTerm(index(b))), typename P::Coefficient(1));
  }
  return acc;
}

// Sum over the pairs a < b of value(a) * value(b); the values are asked for
// afresh for every pair, a before b, and not kept.
template <class P, class Value>
P PairSumOfValues(std::size_t count, Value&& value) {
  P acc;
  for (std::size_t a = 0; a < count; ++a) {
    for (std::size_t b = a + 1; b < count; ++b) {
      P va = value(a);
      P vb = value(b);
      FoldRule<Aggregate::kSum>::Step(acc, va * vb);
    }
  }
  return acc;
}

// Sum over the pairs a < b of pair_value(a, b).
template <class P, class PairValue>
P PairSumOfPairValues(std::size_t count, PairValue&& pair_value) {
  P acc;
  for (std::size_t a = 0; a < count; ++a)
    for (std::size_t b = a + 1; b < count; ++b) FoldRule<Aggregate::kSum>::Step(acc, pair_value(a, b));
  return acc;
}

}  // namespace libkavit
