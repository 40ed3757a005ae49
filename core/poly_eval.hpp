// Evaluation and partial substitution of integer values for variables.
// Substitution builds a polynomial and so keeps the coefficients' 32-bit
// arithmetic; evaluation reads a value and is exact (core/exact_value.hpp).
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/exact_value.hpp"
#include "core/poly.hpp"

namespace libkavit {

// Values given to variables: index -> value. Values are used as they are,
// whatever the variable kind.
using Assignment = boost::unordered_flat_map<std::uint32_t, std::int32_t>;

namespace detail {
inline std::int32_t MulWrap(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
}  // namespace detail

// Value of the polynomial; variables missing from the assignment take
// `fallback`. Integer polynomials give their exact value in 64 bits.
template <class V, class C>
EvalValue<C> Decode(const Poly<V, C>& p, const Assignment& values, std::int32_t fallback) {
  return ValueOfTerms<C>(p.terms, [&](std::uint32_t i) {
    auto it = values.find(i);
    return it == values.end() ? fallback : it->second;
  });
}

// The value over (term, coefficient) pairs with variable i taking
// value_of(i), in the order of `terms`.
template <class C, class Terms, class F>
EvalValue<C> DecodeTermsWith(const Terms& terms, F&& value_of) {
  return ValueOfTerms<C>(terms, std::forward<F>(value_of));
}

// Value with variable i taking value_of(i); used for list and callable inputs.
template <class V, class C, class F>
EvalValue<C> DecodeWith(const Poly<V, C>& p, F&& value_of) {
  return ValueOfTerms<C>(p.terms, std::forward<F>(value_of));
}

namespace detail {
// Whether a term keeps a variable under a partial assignment: one of its
// variables has no value and none has the value 0.
inline bool KeepsVariables(const Term& t, const Assignment& values) {
  bool open = false;
  for (std::uint32_t i : t.indices) {
    auto it = values.find(i);
    if (it == values.end()) open = true;
    else if (it->second == 0) return false;
  }
  return open;
}

// Variable i's value, or `unassigned` when the assignment has none.
inline auto AssignedOr(const Assignment& values, std::int32_t unassigned) {
  return [&values, unassigned](std::uint32_t i) {
    auto it = values.find(i);
    return it == values.end() ? unassigned : it->second;
  };
}
}  // namespace detail

// The exact value of an integer polynomial under a partial assignment when
// that leaves no variable: every term has all its variables assigned or one
// of them assigned 0. Otherwise nothing.
template <class V>
std::optional<std::int64_t> ExactValueIfAssigned(const Poly<V, int>& p, const Assignment& values) {
  for (const auto& [t, c] : p.terms)
    if (detail::KeepsVariables(t, values)) return std::nullopt;
  return ValueOfTerms<int>(p.terms, detail::AssignedOr(values, 0));
}

// The term left after substituting the assigned variables, and their product.
inline std::pair<Term, std::int32_t> SubstituteTerm(const Term& t, const Assignment& values) {
  std::int32_t factor = 1;
  IndexList rest = IndexList::Build(t.size(), [&](std::uint32_t* out) {
    for (std::uint32_t i : t.indices) {
      auto it = values.find(i);
      if (it == values.end()) *out++ = i;
      else factor = detail::MulWrap(factor, it->second);
    }
    return out;
  });
  return {Term(std::move(rest)), factor};
}

// The exact value of an integer polynomial under a partial assignment that
// leaves terms with variables which cancel: for each set of variables left,
// the exact coefficients of its terms sum to 0. Otherwise nothing, also when
// they cancel only in 32 bits (2^30 q_0 q_1 at q_1 = 4 is 2^32 q_0, which a
// substitution wraps to nothing).
template <class V>
std::optional<std::int64_t> ExactValueIfRestCancels(const Poly<V, int>& p, const Assignment& values) {
  // The terms that keep variables, by the variables they keep.
  boost::unordered_flat_map<Term, std::vector<std::pair<Term, int>>, TermHasher> left;
  for (const auto& [t, c] : p.terms)
    if (detail::KeepsVariables(t, values)) left[SubstituteTerm(t, values).first].emplace_back(t, c);
  for (const auto& [rest, terms] : left) {
    // A group's coefficient is its value with the variables left at 1; one
    // beyond 64 bits is no 0 either.
    try {
      if (ValueOfTerms<int>(terms, detail::AssignedOr(values, 1)) != 0) return std::nullopt;
    } catch (const std::overflow_error&) {
      return std::nullopt;
    }
  }
  return ValueOfTerms<int>(p.terms, detail::AssignedOr(values, 0));
}

// Partial substitution; the result has the default symbol of its kind.
template <class V, class C>
Poly<V, C> Replace(const Poly<V, C>& p, const Assignment& values) {
  Poly<V, C> r;
  r.terms.reserve(p.terms.size());
  for (const auto& [t, c] : p.terms) {
    auto [rest, factor] = SubstituteTerm(t, values);
    C nc;
    if constexpr (std::is_same_v<C, double>) nc = c * static_cast<double>(factor);
    else nc = MulCoef(c, factor);
    r.AddTerm(std::move(rest), nc);
  }
  return r;
}

}  // namespace libkavit
