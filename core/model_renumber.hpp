// Renumbering of a polynomial from the user's variable indices to a model's
// logical indices, in time linear in the number of index occurrences.
//
// The numbering is that of Quadratizer::RenumberVariables: the variables of
// the polynomial not yet in the index map take the next logical indices in
// ascending order of their input index. Only the way the variables are
// gathered differs: instead of sorting every occurrence, a table indexed by
// the input index marks the variables seen (when the indices are dense
// enough for such a table), and lookups read that table instead of hashing.
#pragma once

#include <boost/unordered/unordered_flat_set.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/coefficient_range.hpp"
#include "core/poly.hpp"
#include "core/quadratize_batch.hpp"
#include "core/quadratize_state.hpp"
#include "core/term.hpp"

namespace libkavit {

namespace renumber_detail {

// Logical index of every variable of a polynomial: either a table indexed by
// the input index (dense) or a map (sparse indices).
class VariableTable {
 public:
  static constexpr std::uint32_t kAbsent = 0xffffffffu;

  // One walk over the terms counts the occurrences, finds the largest index,
  // the highest degree and the range of the coefficients, and marks the
  // variables in a table grown as the indices rise, as long as it stays
  // within the dense bound of the occurrences seen so far. Large objectives
  // are read once, not three times; a second walk is left for indices that
  // turn out sparse, or that rose past the bound early and were dense after
  // all.
  template <class V, class C>
  explicit VariableTable(const Poly<V, C>& p) {
    std::size_t occurrences = 0;
    std::uint32_t max_index = 0;
    bool marking = true;
    for (const auto& [t, c] : p.terms) {
      coefficients_.Take(c);
      const std::size_t n = t.size();
      if (n == 0) continue;
      occurrences += n;
      max_degree_ = std::max(max_degree_, static_cast<std::int64_t>(n));
      const std::uint32_t last = t.indices.back();
      max_index = std::max(max_index, last);
      if (!marking) continue;
      if (last >= table_.size()) {
        if (!WithinDenseBound(last, occurrences)) {
          marking = false;
          std::vector<std::uint32_t>().swap(table_);
          continue;
        }
        table_.resize(std::max<std::size_t>(std::size_t(last) + 1, 2 * table_.size()), kAbsent);
      }
      for (std::uint32_t i : t.indices) table_[i] = 0;
    }
    if (!p.terms.empty()) max_degree_ = std::max<std::int64_t>(max_degree_, 0);
    if (occurrences == 0) {
      table_.clear();
      return;
    }
    dense_ = WithinDenseBound(max_index, occurrences);
    if (dense_) {
      if (marking) {
        table_.resize(static_cast<std::size_t>(max_index) + 1);
      } else {
        table_.assign(static_cast<std::size_t>(max_index) + 1, kAbsent);
        for (const auto& [t, c] : p.terms)
          for (std::uint32_t i : t.indices) table_[i] = 0;
      }
      for (std::size_t i = 0; i < table_.size(); ++i)
        if (table_[i] == 0) variables_.push_back(static_cast<std::uint32_t>(i));
    } else {
      std::vector<std::uint32_t>().swap(table_);
      boost::unordered_flat_set<std::uint32_t> seen;
      seen.reserve(std::min<std::size_t>(occurrences, std::size_t(1) << 24));
      for (const auto& [t, c] : p.terms) seen.insert(t.indices.begin(), t.indices.end());
      variables_.assign(seen.begin(), seen.end());
      std::sort(variables_.begin(), variables_.end());
    }
  }

  // The highest degree of the polynomial's terms; -1 for the zero polynomial.
  std::int64_t max_degree() const noexcept { return max_degree_; }
  const CoefficientRange& coefficients() const noexcept { return coefficients_; }

  // Gives every variable its logical index, numbering the new ones in
  // ascending input order. True when every variable keeps its own index.
  bool Assign(Quadratizer& q) {
    bool identity = true;
    for (std::uint32_t i : variables_) {
      auto it = q.index_map.find(i);
      std::uint32_t logical;
      if (it != q.index_map.end()) {
        logical = it->second;
      } else {
        logical = q.NewVariable();
        q.index_map.emplace(i, logical);
      }
      identity = identity && logical == i;
      if (dense_) table_[i] = logical;
      else sparse_.emplace(i, logical);
    }
    return identity;
  }

  std::uint32_t operator()(std::uint32_t i) const {
    if (dense_) return table_[i];
    return sparse_.find(i)->second;
  }

 private:
  // A table up to a few times the work of reading the terms keeps the whole
  // renumbering linear; beyond that the variables are collected in a set.
  static bool WithinDenseBound(std::uint32_t max_index, std::size_t occurrences) noexcept {
    return static_cast<std::size_t>(max_index) <= 4 * occurrences + 4096;
  }

  std::int64_t max_degree_ = -1;
  CoefficientRange coefficients_;
  bool dense_ = true;
  std::vector<std::uint32_t> table_;
  std::vector<std::uint32_t> variables_;
  Quadratizer::IndexMap sparse_;
};

// The term with every index replaced by its logical index.
template <class V>
Term MappedTerm(const Term& t, const VariableTable& table) {
  const std::size_t n = t.size();
  if (n == 0) return Term();
  if (n == 1) {
    const std::uint32_t i = table(t.indices[0]);
    return TermFromSorted(&i, &i + 1);
  }
  if (n == 2) {
    std::uint32_t ij[2] = {table(t.indices[0]), table(t.indices[1])};
    if (ij[0] > ij[1]) std::swap(ij[0], ij[1]);
    return TermFromSorted(ij, ij + 2);
  }
  std::vector<std::uint32_t> buf(n);
  for (std::size_t k = 0; k < n; ++k) buf[k] = table(t.indices[k]);
  return MakeTerm<V>(buf.begin(), buf.end());
}

}  // namespace renumber_detail

// The polynomial rewritten through a table whose logical indices are
// assigned, with the default symbol of its kind. When every variable keeps
// its index the term table is copied as it is.
template <class V, class C>
Poly<V, C> Renumbered(const renumber_detail::VariableTable& table, bool identity, const Poly<V, C>& p) {
  Poly<V, C> r;
  if (identity) {
    r.terms = p.terms;
    return r;
  }
  r.Reserve(p.size());
  BatchedTerms<V, C> sink(r);
  for (const auto& [t, c] : p.terms) sink.AddTerm(renumber_detail::MappedTerm<V>(t, table), c);
  sink.Flush();
  return r;
}

// The polynomial over logical indices; its new variables are entered into
// the Quadratizer's map. The range of its coefficients, read on the way, is
// stored where asked for.
template <class V, class C>
Poly<V, C> Renumber(Quadratizer& q, const Poly<V, C>& p, CoefficientRange* range = nullptr) {
  renumber_detail::VariableTable table(p);
  if (range) *range = table.coefficients();
  const bool identity = table.Assign(q);
  return Renumbered(table, identity, p);
}

}  // namespace libkavit
