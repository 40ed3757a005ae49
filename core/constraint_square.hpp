// The square of a polynomial, as the squared penalties need it: each pair of
// terms is multiplied once and counted twice, instead of the n^2 products of
// a general product. Same result as p * p (x x == x for binary variables,
// s s == 1 for spins), up to the order in which real sums are rounded; an
// integer square is exact and refuses a coefficient outside 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/penalty_arithmetic.hpp"
#include "core/poly.hpp"
#include "core/parallel.hpp"
#include "core/slot_order.hpp"

namespace libkavit {

namespace square_detail {
// The product term of two terms; the common case of two single variables
// is built directly.
template <class V>
Term Product(const Term& a, const Term& b) {
  if (a.size() == 1 && b.size() == 1) {
    const std::uint32_t i = a.indices[0], j = b.indices[0];
    if (i == j) return kIsBinary<V> ? a : Term();
    const std::uint32_t v[2] = {i < j ? i : j, i < j ? j : i};
    return TermFromSorted(v, v + 2);
  }
  return MergeIndices<V>(a, b);
}

// The integer square, summed exactly (a sum of up to n^2 products of two
// 32-bit values fits 128 bits) and refused when a coefficient does not fit.
template <class V>
Poly<V, int> ExactIntegerSquare(const std::vector<const std::pair<const Term, int>*>& entries) {
  __extension__ using Wide = __int128;
  boost::unordered_flat_map<Term, Wide, TermHasher> sums;
  const std::size_t n = entries.size();
  sums.reserve(n * (n + 1) / 2);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& [ti, ci] = *entries[i];
    sums[kIsBinary<V> ? ti : Term()] += static_cast<Wide>(ci) * ci;
    for (std::size_t j = i + 1; j < n; ++j) {
      const auto& [tj, cj] = *entries[j];
      sums[Product<V>(ti, tj)] += 2 * static_cast<Wide>(ci) * cj;
    }
  }
  Poly<V, int> r;
  r.Reserve(sums.size());
  for (auto& [t, c] : sums)
    if (c != 0) r.AddTerm(t, penalty_detail::FittingCoefficient<V>(c, t));
  return r;
}
}  // namespace square_detail

template <class V, class C>
Poly<V, C> SquareOf(const Poly<V, C>& p) {
  using Entry = typename Poly<V, C>::Table::value_type;
  std::vector<const Entry*> entries;
  entries.reserve(p.size());
  for (const Entry& e : p.terms) entries.push_back(&e);
  if constexpr (std::is_same_v<C, int>) {
    return square_detail::ExactIntegerSquare<V>(entries);
  } else {
    const std::size_t n = entries.size();
    const std::size_t products = n * (n + 1) / 2;
    Poly<V, C> r;
    r.Reserve(products);
    // Rows of the triangle in stretches of about equal work, made on
    // several threads and added in the order of the result's slots.
    const std::size_t tasks = products < slot_order_detail::kMinTerms ? 1 : BulkThreads();
    std::vector<std::size_t> first_row(tasks + 1, n);
    for (std::size_t i = 0, done = 0, k = 0; i < n && k < tasks; done += n - i, ++i)
      while (k < tasks && done >= products * k / tasks) first_row[k++] = i;
    AddInSlotOrder(r, tasks, products, [&](std::size_t k, auto& sink) {
      for (std::size_t i = first_row[k]; i < first_row[k + 1]; ++i) {
        const auto& [ti, ci] = *entries[i];
        const C diagonal = MulCoef(ci, ci);
        if (!IsZero(diagonal)) {
          if constexpr (kIsBinary<V>) sink.AddTerm(Term(ti), diagonal);
          else sink.AddTerm(Term(), diagonal);
        }
        for (std::size_t j = i + 1; j < n; ++j) {
          const auto& [tj, cj] = *entries[j];
          const C product = MulCoef(ci, cj);
          if (IsZero(product)) continue;
          sink.AddTerm(square_detail::Product<V>(ti, tj), AddCoef(product, product));
        }
      }
    });
    return r;
  }
}

}  // namespace libkavit
