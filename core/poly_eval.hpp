// Evaluation and partial substitution of integer values for variables.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstdint>
#include <utility>
#include <vector>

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

// Value of the polynomial; variables missing from the assignment take `fallback`.
template <class V, class C>
C Decode(const Poly<V, C>& p, const Assignment& values, std::int32_t fallback) {
  C sum = C(0);
  for (const auto& [t, c] : p.terms) {
    std::int32_t factor = 1;
    for (std::uint32_t i : t.indices) {
      auto it = values.find(i);
      factor = detail::MulWrap(factor, it == values.end() ? fallback : it->second);
    }
    if constexpr (std::is_same_v<C, double>) sum += c * static_cast<double>(factor);
    else sum = AddCoef(sum, MulCoef(c, factor));
  }
  return sum;
}

// The sum over (term, coefficient) pairs with variable i taking
// value_of(i), in the order of `terms`.
template <class C, class Terms, class F>
C DecodeTermsWith(const Terms& terms, F&& value_of) {
  C sum = C(0);
  for (const auto& [t, c] : terms) {
    std::int32_t factor = 1;
    for (std::uint32_t i : t.indices) factor = detail::MulWrap(factor, value_of(i));
    if constexpr (std::is_same_v<C, double>) sum += c * static_cast<double>(factor);
    else sum = AddCoef(sum, MulCoef(c, factor));
  }
  return sum;
}

// Value with variable i taking value_of(i); used for list and callable inputs.
template <class V, class C, class F>
C DecodeWith(const Poly<V, C>& p, F&& value_of) {
  return DecodeTermsWith<C>(p.terms, std::forward<F>(value_of));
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
