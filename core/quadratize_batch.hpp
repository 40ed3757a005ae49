// Bulk writing of terms into a large polynomial. Terms are collected in
// small batches and inserted by a loop that does nothing else, so the
// processor keeps many table misses in flight at once instead of one per
// term built. Same result as adding each term where it is made, once Flush
// has run.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "core/poly.hpp"

namespace libkavit {

template <class V, class C>
class BatchedTerms {
 public:
  explicit BatchedTerms(Poly<V, C>& target) : target_(target) { batch_.reserve(kBatch); }
  BatchedTerms(const BatchedTerms&) = delete;
  BatchedTerms& operator=(const BatchedTerms&) = delete;

  void AddTerm(Term&& t, C c) {
    if (IsZero(c)) return;
    batch_.push_back({std::move(t), c});
    if (batch_.size() == kBatch) Flush();
  }
  void AddTerm(const Term& t, C c) { AddTerm(Term(t), c); }

  void Flush() {
    for (TermNode<C>& n : batch_) target_.AddTerm(std::move(n.term), n.coefficient);
    batch_.clear();
  }

 private:
  static constexpr std::size_t kBatch = 64;
  Poly<V, C>& target_;
  std::vector<TermNode<C>> batch_;
};

}  // namespace libkavit
