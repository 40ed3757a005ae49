// Reduction of one spin term c s_1...s_d of degree three or more. With
// m = |c|, S = s_1 + ... + s_d and k auxiliary spins a_l it writes
//
//   m (K + lambda S + sum_{i<j} s_i s_j + sum_l w_l a_l - 2 sum_l sum_i a_l s_i)
//
// which equals m (K + lambda S + (S^2 - d)/2 + sum_l a_l (w_l - 2S)); each a_l
// minimised on its own gives -m |w_l - 2S|, and the constants below make the
// minimum exactly c s_1...s_d. The term reaches -m on an even number of +1
// spins ("even parity": d odd with c > 0, or d even with c < 0) or on an odd
// number (every other term); the two cases differ only in these constants:
//
//   case    k            K, d odd     K, d even          lambda (d odd)   w_l
//   even    d/2          d(d-1)/2     d(d+1)/2 - 1       +1               2(4l - 2 - d)
//   odd     (d-1)/2      d(d-1)/2     (d-1)(d-2)/2       -1               2(4l - d)
//
// lambda is 0 for even d. A wrong choice of an auxiliary spin costs at least 8m.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/poly.hpp"
#include "core/quadratize_state.hpp"
#include "core/quadratize_terms.hpp"

namespace libkavit {

namespace quadratize_detail {

struct SpinRule {
  std::size_t k;        // auxiliary spins
  std::int64_t K;       // constant
  std::int64_t lambda;  // linear multiple of every term spin
  std::int64_t offset;  // w_l = 2 (4l - offset)
};

inline SpinRule SpinRuleFor(std::size_t d, bool even_parity) {
  const auto D = static_cast<std::int64_t>(d);
  const bool odd = d % 2 == 1;
  if (even_parity) return {d / 2, odd ? D * (D - 1) / 2 : D * (D + 1) / 2 - 1, odd ? 1 : 0, 2 + D};
  return {(d - 1) / 2, odd ? D * (D - 1) / 2 : (D - 1) * (D - 2) / 2, odd ? -1 : 0, D};
}

template <class M, class Out, class Deg>
void SpinBody(Out& out, const std::uint32_t* s, Deg d, const std::uint32_t* a, const SpinRule& rule,
              M m) {
  out.AddTerm(Term(), Times(m, rule.K));
  const auto linear = Times(m, rule.lambda);
  for (std::size_t i = 0; i < d; ++i) {
    out.AddTerm(SingleTerm(s[i]), linear);
    for (std::size_t j = i + 1; j < d; ++j) out.AddTerm(PairTerm(s[i], s[j]), m);
  }
  const auto cross = Times(m, -2);
  for (std::size_t l = 1; l <= rule.k; ++l) {
    out.AddTerm(SingleTerm(a[l - 1]), Times(m, 2 * (4 * static_cast<std::int64_t>(l) - rule.offset)));
    for (std::size_t i = 0; i < d; ++i) out.AddTerm(PairTerm(s[i], a[l - 1]), cross);
  }
}

}  // namespace quadratize_detail

inline std::size_t SpinTermCount(std::size_t d) { return d >= 3 ? 1 + d + d * (d - 1) / 2 + (d / 2) * (d + 1) : 1; }

// Adds the reduction of c t to out (a spin polynomial or a batch writing
// into one); terms of degree two or less are copied.
template <class C, class Out>
void ReduceSpinTerm(const Term& t, C c, Out& out, Quadratizer& q, std::vector<std::uint32_t>& scratch) {
  const std::size_t d = t.size();
  if (d <= 2) {
    out.AddTerm(t, c);
    return;
  }
  const bool even_parity = (d % 2 == 1) ? c > C(0) : c < C(0);
  const quadratize_detail::SpinRule rule = quadratize_detail::SpinRuleFor(d, even_parity);
  scratch.resize(rule.k);
  for (std::uint32_t& a : scratch) a = q.NewVariable();
  const auto m = quadratize_detail::Magnitude(c);
  quadratize_detail::WithDegree(
      d, [&](auto deg) { quadratize_detail::SpinBody(out, t.indices.data(), deg, scratch.data(), rule, m); });
}

}  // namespace libkavit
