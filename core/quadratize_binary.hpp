// Reduction of one binary term of degree three or more to quadratic terms
// with fresh auxiliary variables, by the sign of its coefficient:
//
//   negative c:  c x_1...x_d = min_a  c a (x_1 + ... + x_d - (d - 1))
//   positive c:  c x_1...x_d = min_w  c (S2 + sum_i w_i (u_i (2i - S1) - 1))
//
// with S1 the sum and S2 the pairwise products of the x_k, n = (d - 1) / 2
// variables w_i, and u_i = 1 for the last w of an odd degree, 2 otherwise.
// Both are exact: the minimum over the auxiliary variables is the term.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/poly.hpp"
#include "core/quadratize_state.hpp"
#include "core/quadratize_terms.hpp"

namespace libkavit {

namespace quadratize_detail {

template <class C, class Out, class Deg>
void NegativeBody(Out& out, const std::uint32_t* x, Deg d, std::uint32_t a, C c) {
  out.AddTerm(SingleTerm(a), Times(c, -static_cast<std::int64_t>(d - 1)));
  for (std::size_t k = 0; k < d; ++k) out.AddTerm(PairTerm(x[k], a), c);
}

template <class C, class Out, class Deg>
void PositiveBody(Out& out, const std::uint32_t* x, Deg d, const std::uint32_t* w, C c) {
  const std::size_t n = (d - 1) / 2;
  for (std::size_t i = 1; i <= n; ++i) {
    const std::int64_t u = (d % 2 == 1 && i == n) ? 1 : 2;
    out.AddTerm(SingleTerm(w[i - 1]), Times(c, 2 * u * static_cast<std::int64_t>(i) - 1));
    const auto cross = Times(c, -u);
    for (std::size_t k = 0; k < d; ++k) out.AddTerm(PairTerm(x[k], w[i - 1]), cross);
  }
  for (std::size_t j = 0; j + 1 < d; ++j)
    for (std::size_t k = j + 1; k < d; ++k) out.AddTerm(PairTerm(x[j], x[k]), c);
}

}  // namespace quadratize_detail

// Number of auxiliary variables and of written terms for one reduced term.
inline std::size_t PositiveAuxiliaryCount(std::size_t d) { return d >= 3 ? (d - 1) / 2 : 0; }
inline std::size_t PositiveTermCount(std::size_t d) {
  return d >= 3 ? d * (d - 1) / 2 + PositiveAuxiliaryCount(d) * (d + 1) : 1;
}
inline std::size_t NegativeTermCount(std::size_t d) { return d >= 3 ? d + 1 : 1; }

// Adds the reduction of c t (c < 0) to out (a binary polynomial or a batch
// writing into one); terms of degree two or less are copied.
template <class C, class Out>
void ReduceNegativeTerm(const Term& t, C c, Out& out, Quadratizer& q) {
  const std::size_t d = t.size();
  if (d <= 2) {
    out.AddTerm(t, c);
    return;
  }
  const std::uint32_t a = q.NewVariable();
  quadratize_detail::WithDegree(d, [&](auto deg) { quadratize_detail::NegativeBody(out, t.indices.data(), deg, a, c); });
}

// Adds the reduction of c t (c > 0) to out; `scratch` only holds the
// auxiliary indices of the term (it belongs to the caller's call).
template <class C, class Out>
void ReducePositiveTerm(const Term& t, C c, Out& out, Quadratizer& q,
                        std::vector<std::uint32_t>& scratch) {
  const std::size_t d = t.size();
  if (d <= 2) {
    out.AddTerm(t, c);
    return;
  }
  scratch.resize(PositiveAuxiliaryCount(d));
  for (std::uint32_t& w : scratch) w = q.NewVariable();
  quadratize_detail::WithDegree(
      d, [&](auto deg) { quadratize_detail::PositiveBody(out, t.indices.data(), deg, scratch.data(), c); });
}

}  // namespace libkavit
