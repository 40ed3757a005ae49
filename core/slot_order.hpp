// Adding many terms into one large table in the order of its slots.
//
// Terms made in an order unrelated to where they land in a large table cost
// a cache miss or two each (about 100 ns a term in a table of millions). The
// table takes a term's slot from the top bits of its mixed hash, so terms
// handed over sorted by those bits fill the table front to back, and the
// processor streams it instead. The terms are made twice by the caller's
// producer, on several threads: once to count them per bucket of the top
// bits, once to write them into their places in a buffer sorted that way.
// The deal is stable: terms with the same key keep the order in which they
// were made, so every coefficient is summed in the same order, and comes out
// bit for bit, as when the terms are added one by one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/memory.hpp"
#include "core/parallel.hpp"
#include "core/poly.hpp"

namespace libkavit {

namespace slot_order_detail {

// Below this many terms the plain loop is as fast: the table fits in cache.
inline constexpr std::size_t kMinTerms = std::size_t(1) << 16;
// Buckets of the deal: few enough that a thread's write positions stay in
// cache while it deals (many more and every write misses), many enough
// that the part of a large table one bucket fills stays in cache too.
inline constexpr unsigned kBucketBits = 12;
inline constexpr std::size_t kBuckets = std::size_t(1) << kBucketBits;

inline std::size_t BucketOf(const Term& t) noexcept {
  return TermHasher{}(t) >> (sizeof(std::size_t) * 8 - kBucketBits);
}

template <class V, class C>
struct DirectSink {
  Poly<V, C>& target;
  void AddTerm(Term&& t, C c) { target.AddTerm(std::move(t), c); }
  void AddTerm(const Term& t, C c) { target.AddTerm(t, c); }
};

template <class C>
struct CountSink {
  std::uint32_t* count;
  void AddTerm(const Term& t, C c) {
    if (!IsZero(c)) ++count[BucketOf(t)];
  }
};

inline constexpr const char* kNotRepeatable = "term producer is not repeatable";

// A term borrowed from a table that outlives the deal, with its coefficient:
// 16 bytes a term where a copy takes 24.
template <class C>
struct BorrowedNode {
  const Term* term = nullptr;
  C coefficient = C(0);
};

template <class Node>
inline constexpr bool kBorrowed = !std::is_same_v<decltype(Node::term), Term>;

// Writes each term at the next place of its bucket. A producer that makes
// other terms the second time would write over the next bucket's places or
// leave places empty; that is refused instead.
template <class Node, class C>
struct PlaceSink {
  std::uint32_t* next;
  const std::uint32_t* limit;
  Node* nodes;
  template <class T>
  void AddTerm(T&& t, C c) {
    if (IsZero(c)) return;
    const std::size_t b = BucketOf(t);
    if (next[b] == limit[b]) throw std::logic_error(kNotRepeatable);
    Node& n = nodes[next[b]++];
    if constexpr (kBorrowed<Node>) {
      static_assert(std::is_lvalue_reference_v<T>, "only terms that stay where they are can be borrowed");
      n.term = &t;
    } else {
      n.term = std::forward<T>(t);
    }
    n.coefficient = c;
  }
};

// Nodes on large pages, made and destroyed by all threads.
template <class Node>
class NodeBuffer {
 public:
  explicit NodeBuffer(std::size_t n) : nodes_(allocator_.allocate(n)), size_(n) {
    const unsigned tasks = TasksFor(n);
    ParallelTasks(tasks, [&](unsigned k) {
      for (std::size_t i = n * k / tasks, end = n * (k + 1) / tasks; i < end; ++i) new (nodes_ + i) Node();
    });
  }
  NodeBuffer(const NodeBuffer&) = delete;
  NodeBuffer& operator=(const NodeBuffer&) = delete;
  ~NodeBuffer() {
    for (std::size_t i = 0; i < size_; ++i) nodes_[i].~Node();
    allocator_.deallocate(nodes_, size_);
  }
  Node* data() noexcept { return nodes_; }

 private:
  LargeBlockAllocator<Node> allocator_;
  Node* nodes_;
  std::size_t size_;
};

inline void Prefetch(const void* p) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

template <class Node, class V, class C, class Produce>
void Deal(Poly<V, C>& target, std::size_t tasks, std::size_t expected, Produce& produce) {
  if (expected < kMinTerms || expected > 0xffffffffu) {
    DirectSink<V, C> sink{target};
    for (std::size_t k = 0; k < tasks; ++k) produce(k, sink);
    return;
  }

  // Consecutive tasks form a group, one thread each. Each group deals its
  // terms into a region of its own, sorted by bucket (threads writing next
  // to each other's places would fight over cache lines); the insert then
  // takes bucket after bucket, and within one, group after group.
  const unsigned groups = static_cast<unsigned>(std::min<std::size_t>(tasks, BulkThreads()));
  auto first_task = [&](unsigned g) { return tasks * g / groups; };
  std::vector<std::uint32_t> next(groups * kBuckets, 0);
  ParallelTasks(groups, [&](unsigned g) {
    CountSink<C> sink{next.data() + g * kBuckets};
    for (std::size_t k = first_task(g); k < first_task(g + 1); ++k) produce(k, sink);
  });
  std::vector<std::uint32_t> begin(next.size()), limit(next.size());
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < next.size(); ++i) {
    begin[i] = static_cast<std::uint32_t>(total);
    total += next[i];
    if (total > 0xffffffffu) throw std::length_error("too many terms to add at once");
    limit[i] = static_cast<std::uint32_t>(total);
  }
  if (total == 0) return;
  next = begin;

  NodeBuffer<Node> buffer(total);
  ParallelTasks(groups, [&](unsigned g) {
    PlaceSink<Node, C> sink{next.data() + g * kBuckets, limit.data() + g * kBuckets, buffer.data()};
    for (std::size_t k = first_task(g); k < first_task(g + 1); ++k) produce(k, sink);
  });
  if (next != limit) throw std::logic_error(kNotRepeatable);
  std::vector<std::uint32_t>().swap(next);

  Node* nodes = buffer.data();
  for (std::size_t b = 0; b < kBuckets; ++b) {
    for (unsigned g = 0; g < groups; ++g) {
      const std::uint32_t end = limit[g * kBuckets + b];
      for (std::uint32_t i = begin[g * kBuckets + b]; i < end; ++i) {
        if constexpr (kBorrowed<Node>) {
          // Borrowed terms sit anywhere in their tables.
          if (i + 8 < end) Prefetch(nodes[i + 8].term);
          target.AddTerm(*nodes[i].term, nodes[i].coefficient);
        } else {
          target.AddTerm(std::move(nodes[i].term), nodes[i].coefficient);
        }
      }
    }
  }
}

}  // namespace slot_order_detail

// Adds into `target` every term that `produce(task, sink)` hands to
// `sink.AddTerm(term, coefficient)` for task = 0 .. tasks - 1, as if they
// were added with `target.AddTerm` task after task, each in its own order.
// `produce` is called twice per task, from several threads at once, and
// must hand over the same terms both times. `expected` is about how many
// terms there are: below a few tens of thousands the terms go straight in.
// The target should be reserved for the terms first. The terms are copied
// (or moved) into a buffer of 24 bytes a term (real coefficients) while they are dealt.
template <class V, class C, class Produce>
void AddInSlotOrder(Poly<V, C>& target, std::size_t tasks, std::size_t expected, Produce&& produce) {
  slot_order_detail::Deal<TermNode<C>>(target, tasks, expected, produce);
}

// The same for terms that stay where they are (terms of other tables, handed
// over as lvalues): the deal holds a pointer to each, 16 bytes a term.
template <class V, class C, class Produce>
void AddBorrowedInSlotOrder(Poly<V, C>& target, std::size_t tasks, std::size_t expected, Produce&& produce) {
  slot_order_detail::Deal<slot_order_detail::BorrowedNode<C>>(target, tasks, expected, produce);
}

}  // namespace libkavit
