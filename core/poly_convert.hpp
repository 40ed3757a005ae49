// Conversion between binary and spin polynomials.
//   ascending == true : x = (1 + s) / 2, s = 2x - 1 (x = 1 is spin +1)
//   ascending == false: x = (1 - s) / 2, s = 1 - 2x (x = 1 is spin -1)
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "core/exact_terms.hpp"
#include "core/poly.hpp"
#include "core/poly_ops.hpp"

namespace libkavit {

namespace detail {
// Calls f(subset term, subset size) for every non-empty subset of t, size by
// size, each size in lexicographic order of positions.
template <class F>
void ForEachSubset(const Term& t, F&& f) {
  const std::size_t n = t.size();
  std::vector<std::size_t> pos(n);
  std::vector<std::uint32_t> buf(n);
  for (std::size_t k = 1; k <= n; ++k) {
    for (std::size_t m = 0; m < k; ++m) pos[m] = m;
    while (true) {
      for (std::size_t m = 0; m < k; ++m) buf[m] = t.indices[pos[m]];
      f(TermFromSorted(buf.data(), buf.data() + k), k);
      // next combination
      std::size_t m = k;
      while (m > 0 && pos[m - 1] == n - k + (m - 1)) --m;
      if (m == 0) break;
      ++pos[m - 1];
      for (std::size_t r = m; r < k; ++r) pos[r] = pos[r - 1] + 1;
    }
  }
}

// A monomial of n variables expands into 2^n terms. Refuses, before any work,
// a conversion whose results cannot all be held: more terms than the table
// can count, or than the machine's memory could hold at the size of a table
// entry alone (such a conversion would otherwise run for ages and then fail).
template <class V, class C, class Result>
void CheckExpansionFits(const Poly<V, C>& p) {
  using Entry = typename Result::Table::value_type;
  std::uint64_t limit = Result().terms.max_size();
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page > 0)
    limit = std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) /
                                               sizeof(Entry));
  std::uint64_t total = 0;
  for (const auto& [t, c] : p.terms) {
    const std::size_t n = t.size();
    if (n >= 63 || (std::uint64_t{1} << n) > limit - total)
      throw std::overflow_error("the conversion would need more terms than can be stored");
    total += std::uint64_t{1} << n;
  }
}
}  // namespace detail

// Adds c times the spin expansion of the binary monomial t into r.
template <class C>
void AddTermAsIsing(Poly<Ising, double>& r, const Term& t, C coefficient, bool ascending) {
  const double c = static_cast<double>(coefficient);
  const double sigma = ascending ? 1.0 : -1.0;
  const std::size_t n = t.size();
  const double scale = std::ldexp(1.0, -static_cast<int>(std::min<std::size_t>(n, 2000)));
  if (n == 0) {
    r.AddTerm(t, c);
    return;
  }
  if (n == 1) {
    r.AddTerm(t, c * 0.5 * sigma);
    r.AddTerm(Term(), c * 0.5);
    return;
  }
  if (n == 2) {
    const std::uint32_t i = t.indices[0], j = t.indices[1];
    r.AddTerm(t, c * 0.25);
    r.AddTerm(TermFromSorted(&i, &i + 1), c * 0.25 * sigma);
    r.AddTerm(TermFromSorted(&j, &j + 1), c * 0.25 * sigma);
    r.AddTerm(Term(), c * 0.25);
    return;
  }
  r.AddTerm(Term(), c * scale);
  detail::ForEachSubset(t, [&](Term&& s, std::size_t k) {
    r.AddTerm(std::move(s), c * ((k % 2) ? sigma * scale : scale));
  });
}

// The spin polynomial that equals the binary monomial t.
inline Poly<Ising, double> TermToIsing(const Term& t, bool ascending) {
  Poly<Ising, double> r;
  AddTermAsIsing(r, t, 1.0, ascending);
  return r;
}

template <class C>
Poly<Ising, double> ToIsing(const Poly<Binary, C>& p, bool ascending = true) {
  detail::CheckExpansionFits<Binary, C, Poly<Ising, double>>(p);
  Poly<Ising, double> r;
  r.terms.reserve(p.terms.size());
  for (const auto& [t, c] : p.terms) AddTermAsIsing(r, t, c, ascending);
  return r;
}

// Adds a times the binary expansion of the spin monomial t into r (a binary
// polynomial, or a sink writing into one), in the arithmetic of A: the
// coefficients' own (wrapping for integers), or exact 128-bit integers.
template <class Out, class A>
void AddTermAsBinary(Out& r, const Term& t, A a, bool ascending) {
  const std::size_t d = t.size();
  if (d == 0) {
    r.AddTerm(t, a);
    return;
  }
  if (d == 1) {
    r.AddTerm(t, MulCoef(a, A(ascending ? 2 : -2)));
    r.AddTerm(Term(), ascending ? NegCoef(a) : a);
    return;
  }
  if (d == 2) {
    const std::uint32_t i = t.indices[0], j = t.indices[1];
    r.AddTerm(t, MulCoef(a, A(4)));
    r.AddTerm(TermFromSorted(&i, &i + 1), MulCoef(a, A(-2)));
    r.AddTerm(TermFromSorted(&j, &j + 1), MulCoef(a, A(-2)));
    r.AddTerm(Term(), a);
    return;
  }
  // Coefficient of a subset of size k: 2^k (-1)^(d-k) ascending, (-2)^k
  // otherwise (exact in 128 bits: CheckExpansionFits keeps d below 63).
  auto weight = [&](std::size_t k) -> A {
    A w = A(1);
    for (std::size_t i = 0; i < k; ++i) w = MulCoef(w, A(ascending ? 2 : -2));
    if (ascending && ((d - k) % 2)) w = NegCoef(w);
    return w;
  };
  r.AddTerm(Term(), MulCoef(a, weight(0)));
  detail::ForEachSubset(t, [&](Term&& s, std::size_t k) { r.AddTerm(std::move(s), MulCoef(a, weight(k))); });
}

// The binary form as the user's own arithmetic gives it: integer
// coefficients wrap at 32 bits.
template <class C>
Poly<Binary, C> ToBinary(const Poly<Ising, C>& p, bool ascending = true) {
  detail::CheckExpansionFits<Ising, C, Poly<Binary, C>>(p);
  Poly<Binary, C> r;
  r.terms.reserve(p.terms.size());
  for (const auto& [t, c] : p.terms) AddTermAsBinary(r, t, c, ascending);
  return r;
}

inline constexpr const char* kBinaryFormOverflow = "binary form coefficient does not fit a 32-bit integer";

namespace detail {
// A bound on the sum of the magnitudes of the binary form's coefficients:
// the expansion of a monomial of degree d writes sum_k C(d, k) 2^k = 3^d
// times its coefficient.
template <class C>
double BinaryFormBound(const Poly<Ising, C>& p) {
  double bound = 0;
  for (const auto& [t, c] : p.terms) bound += std::fabs(static_cast<double>(c)) * std::pow(3.0, double(t.size()));
  return bound;
}
}  // namespace detail

// The binary form a solver is sent of a spin problem: integer coefficients
// computed exactly, and a form with one that does not fit 32 bits refused
// (std::overflow_error, kBinaryFormOverflow with the term and the value).
// Real ones are ToBinary's.
template <class C>
Poly<Binary, C> ToBinaryExactly(const Poly<Ising, C>& p, bool ascending = true) {
  if constexpr (std::is_floating_point_v<C>) {
    return ToBinary(p, ascending);
  } else {
    detail::CheckExpansionFits<Ising, C, Poly<Binary, C>>(p);
    Poly<Binary, C> r;
    r.terms.reserve(p.terms.size());
    DerivedTerms<Binary, C> sink(r, kBinaryFormOverflow, NeedsExactSums(detail::BinaryFormBound(p)));
    for (const auto& [t, c] : p.terms) AddTermAsBinary(sink, t, static_cast<Wide>(c), ascending);
    sink.Finish();
    return r;
  }
}

// Most clients take spin problems in binary form and convert them
// themselves (BinaryFormSent, core/sent_form.hpp). A solve can refuse here,
// before it builds anything else, what ToBinaryExactly refuses (a form that
// a bound shows to fit is not built). Binary and real problems pass.
template <class V, class C>
void CheckBinaryForm(const Poly<V, C>& p, bool ascending = true) {
  if constexpr (std::is_same_v<V, Ising> && std::is_same_v<C, int>)
    if (NeedsExactSums(detail::BinaryFormBound(p))) static_cast<void>(ToBinaryExactly(p, ascending));
}

}  // namespace libkavit
