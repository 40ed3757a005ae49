// Bulk writing of terms into a large polynomial. Terms are collected in
// small batches and inserted by a loop that does nothing else, so the
// processor keeps many table misses in flight at once instead of one per
// term built. Same result as adding each term where it is made, once Flush
// has run.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/poly.hpp"

namespace libkavit {

// Target is anything with AddTerm(Term&&, Value): a polynomial, or an exact
// sum that writes into one.
template <class Target, class Value>
class TermBatch {
 public:
  explicit TermBatch(Target& target) : target_(target) { batch_.reserve(kBatch); }
  TermBatch(const TermBatch&) = delete;
  TermBatch& operator=(const TermBatch&) = delete;

  void AddTerm(Term&& t, Value c) {
    if constexpr (std::is_floating_point_v<Value>) {
      if (IsZero(c)) return;
    } else {
      if (c == 0) return;
    }
    batch_.push_back({std::move(t), c});
    if (batch_.size() == kBatch) Flush();
  }
  void AddTerm(const Term& t, Value c) { AddTerm(Term(t), c); }

  void Flush() {
    for (TermNode<Value>& n : batch_) target_.AddTerm(std::move(n.term), n.coefficient);
    batch_.clear();
  }

 private:
  static constexpr std::size_t kBatch = 64;
  Target& target_;
  std::vector<TermNode<Value>> batch_;
};

template <class V, class C>
using BatchedTerms = TermBatch<Poly<V, C>, C>;

}  // namespace libkavit
