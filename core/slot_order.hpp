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
//
// The buffer lives beside the table it fills, at the height of its growth:
// a deal of borrowed terms (terms of other tables, walked again cheaply)
// larger than an eighth of the table is done in passes over runs of
// buckets, the terms walked once more for each further pass, so that the
// buffer adds at most that much to the peak.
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

// Writes each term of the buckets [first, last) at the next place of its
// bucket, and only counts the terms of other buckets (other passes take
// them). A producer that makes other terms than it counted would write over
// the next bucket's places or leave places empty; that is refused instead,
// for the terms of every bucket in every pass.
template <class Node, class C>
struct PlaceSink {
  std::uint32_t* next;
  const std::uint32_t* limit;
  Node* nodes;
  std::size_t first, last;
  std::uint32_t* passed_over;
  template <class T>
  void AddTerm(T&& t, C c) {
    if (IsZero(c)) return;
    const std::size_t b = BucketOf(t);
    if (b < first || b >= last) {
      ++passed_over[b];
      return;
    }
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

// Nodes on large pages, made and destroyed by all threads, in a mapping of
// their own (see ScratchAllocator). One buffer can serve several deals in a
// row, growing to the largest.
template <class Node>
class NodeBuffer {
 public:
  NodeBuffer() noexcept = default;
  NodeBuffer(const NodeBuffer&) = delete;
  NodeBuffer& operator=(const NodeBuffer&) = delete;
  ~NodeBuffer() { Free(); }

  // Room for n empty nodes. A buffer used before is emptied by all threads,
  // front to back: the insert left its memory in the cache of the thread
  // that inserted, and the dealing threads, writing at thousands of places
  // at once, would each fetch it line by line (a TSP-150 einsum took a fifth
  // longer); a streaming pass first fetches it for them at a fraction of
  // that.
  Node* Fit(std::size_t n) {
    const bool reused = n <= size_;
    if (!reused) {
      Free();
      nodes_ = allocator_.allocate(n);
    }
    const unsigned tasks = TasksFor(n);
    ParallelTasks(tasks, [&](unsigned k) {
      for (std::size_t i = n * k / tasks, end = n * (k + 1) / tasks; i < end; ++i) {
        if (reused) nodes_[i] = Node();
        else new (nodes_ + i) Node();
      }
    });
    if (!reused) size_ = n;
    return nodes_;
  }

 private:
  void Free() noexcept {
    if (!nodes_) return;
    for (std::size_t i = 0; i < size_; ++i) nodes_[i].~Node();
    allocator_.deallocate(nodes_, size_);
    nodes_ = nullptr;
    size_ = 0;
  }

  ScratchAllocator<Node> allocator_;
  Node* nodes_ = nullptr;
  std::size_t size_ = 0;
};

// Asks for the line at p ahead of a read, or with kForWrite, of a write.
template <int kForWrite = 0>
inline void Prefetch(const void* p) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p, kForWrite);
#else
  (void)p;
#endif
}

// Fetches the memory of a table ahead of inserts that fill it front to
// back. A fresh large table is in no cache (its pages were just zeroed, by
// other cores), and the inserting thread would wait on every line it first
// writes; in slot order it knows where it is about to write: the part of the
// table the next buckets take, which follows the part where its last term
// went. That lies between one and three buckets' parts past the last
// address (the address is somewhere in its own bucket's part), fetched two
// lines per insert, each line once. Only the addresses are reckoned with,
// and a fetch never faults, so a guess that is off costs time, not
// correctness. Inserts into fewer than an eighth of the slots they cross
// would fetch more lines than they write, and do not fetch.
class FetchAhead {
 public:
  // For `inserts` terms into the slots of `buckets` of the kBuckets buckets
  // of `target`.
  template <class V, class C>
  FetchAhead(const Poly<V, C>& target, std::size_t inserts, std::size_t buckets = kBuckets) noexcept {
    using Entry = typename Poly<V, C>::Table::value_type;
    const std::size_t slots = target.terms.bucket_count();
    if (slots < kMinTerms || inserts * 8 < slots / kBuckets * buckets) return;
    part_ = slots * sizeof(Entry) / kBuckets;
  }

  bool On() const noexcept { return part_ != 0; }

  void Inserted(std::uintptr_t at) noexcept {
    if (part_ == 0 || at == 0) return;
    next_ = std::max(next_, at + part_);
    const std::uintptr_t end = at + 3 * part_;
    for (int k = 0; k < 2 && next_ < end; ++k, next_ += kLine) Prefetch<1>(reinterpret_cast<const void*>(next_));
  }

 private:
  static constexpr std::uintptr_t kLine = 64;
  std::uintptr_t part_ = 0, next_ = 0;
};

// How many inserts ahead a borrowed term is fetched: about a memory
// latency's worth of inserts. Eight ahead within runs only left the TSP-100
// model polynomial a tenth slower; 64 was no faster than 24.
inline constexpr int kTermsAhead = 24;

// Walks the runs of nodes in the order of the insert, ahead of it, and
// fetches the term of each borrowed node it passes.
template <class Node>
struct NodesAhead {
  const Node* nodes;
  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs;
  std::size_t run = 0;
  std::uint32_t at = runs.empty() ? 0 : runs.front().first;

  void Fetch() noexcept {
    if (run == runs.size()) return;
    Prefetch(nodes[at].term);
    if (++at == runs[run].second && ++run < runs.size()) at = runs[run].first;
  }
};

// The most nodes a pass may hold while filling `target`. Borrowed terms are
// only walked again, a hash each: their passes hold an eighth of the table's
// bytes, and never fewer than kPassBytes' worth. Terms that are made (the
// products of a sum) cost about as much to make again as to deal, and are
// dealt in one pass.
inline constexpr std::size_t kPassBytes = std::size_t(8) << 20;

template <class Node, class V, class C>
std::size_t PassNodes(const Poly<V, C>& target) noexcept {
  if constexpr (!kBorrowed<Node>) {
    return std::size_t(0xffffffffu);
  } else {
    using Entry = typename Poly<V, C>::Table::value_type;
    const std::size_t table_bytes = target.terms.bucket_count() * sizeof(Entry);
    return std::max(kPassBytes, table_bytes / 8) / sizeof(Node);
  }
}

// Deals in passes of at most `pass_nodes` nodes each (a single bucket with
// more makes a pass of its own). A producer found changed in a later pass
// leaves the terms of the passes before it in the target.
template <class Node, class V, class C, class Produce>
void Deal(Poly<V, C>& target, std::size_t tasks, std::size_t expected, Produce& produce, std::size_t pass_nodes,
          NodeBuffer<Node>& buffer) {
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
  std::vector<std::uint32_t> count(groups * kBuckets, 0);
  ParallelTasks(groups, [&](unsigned g) {
    CountSink<C> sink{count.data() + g * kBuckets};
    for (std::size_t k = first_task(g); k < first_task(g + 1); ++k) produce(k, sink);
  });

  // Runs of whole buckets, each as many nodes as a pass may hold.
  const std::size_t cap = std::max<std::size_t>(pass_nodes, 1);
  std::vector<std::size_t> bounds{0};
  std::uint64_t total = 0, run = 0, largest = 0;
  for (std::size_t b = 0; b < kBuckets; ++b) {
    std::uint64_t in_bucket = 0;
    for (unsigned g = 0; g < groups; ++g) in_bucket += count[g * kBuckets + b];
    total += in_bucket;
    if (total > 0xffffffffu) throw std::length_error("too many terms to add at once");
    if (run > 0 && run + in_bucket > cap) {
      bounds.push_back(b);
      run = 0;
    }
    run += in_bucket;
    largest = std::max(largest, run);
  }
  bounds.push_back(kBuckets);
  if (total == 0) return;

  Node* nodes = buffer.Fit(static_cast<std::size_t>(largest));
  std::vector<std::uint32_t> begin(count.size()), limit(count.size()), next(count.size()), passed_over(count.size());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  for (std::size_t pass = 0; pass + 1 < bounds.size(); ++pass) {
    const std::size_t first = bounds[pass], last = bounds[pass + 1];
    std::fill(passed_over.begin(), passed_over.end(), 0);
    std::uint32_t place = 0;
    for (unsigned g = 0; g < groups; ++g) {
      for (std::size_t b = first; b < last; ++b) {
        const std::size_t i = g * kBuckets + b;
        begin[i] = next[i] = place;
        place += count[i];
        limit[i] = place;
      }
    }
    ParallelTasks(groups, [&](unsigned g) {
      PlaceSink<Node, C> sink{next.data() + g * kBuckets, limit.data() + g * kBuckets, nodes, first, last,
                              passed_over.data() + g * kBuckets};
      for (std::size_t k = first_task(g); k < first_task(g + 1); ++k) produce(k, sink);
    });
    for (std::size_t i = 0; i < count.size(); ++i) {
      const std::size_t b = i % kBuckets;
      const bool here = b >= first && b < last;
      if (here ? next[i] != limit[i] : passed_over[i] != count[i]) throw std::logic_error(kNotRepeatable);
    }

    // The insert takes bucket after bucket, and within one, group after
    // group: a run of nodes each, a few dozen for a deal of a million.
    runs.clear();
    for (std::size_t b = first; b < last; ++b) {
      for (unsigned g = 0; g < groups; ++g) {
        const std::size_t r = g * kBuckets + b;
        if (begin[r] < limit[r]) runs.emplace_back(begin[r], limit[r]);
      }
    }
    FetchAhead ahead(target, place, last - first);
    // Borrowed terms sit anywhere in their tables: each is fetched a few
    // inserts before its turn, across the ends of runs.
    NodesAhead<Node> soon{nodes, runs};
    if constexpr (kBorrowed<Node>)
      for (int k = 0; k < kTermsAhead; ++k) soon.Fetch();
    for (const auto& [from, to] : runs) {
      for (std::uint32_t i = from; i < to; ++i) {
        if constexpr (kBorrowed<Node>) {
          soon.Fetch();
          ahead.Inserted(target.AddTermAt(*nodes[i].term, nodes[i].coefficient));
        } else {
          ahead.Inserted(target.AddTermAt(std::move(nodes[i].term), nodes[i].coefficient));
        }
      }
    }
  }
}

}  // namespace slot_order_detail

// The buffer of AddInSlotOrder, for callers that deal several sums in a row
// (it is kept and grown rather than mapped again for each).
template <class C>
using SlotOrderBuffer = slot_order_detail::NodeBuffer<TermNode<C>>;

// Adds into `target` every term that `produce(task, sink)` hands to
// `sink.AddTerm(term, coefficient)` for task = 0 .. tasks - 1, as if they
// were added with `target.AddTerm` task after task, each in its own order.
// `produce` is called twice per task, from several threads at once, and
// must hand over the same terms both times. `expected` is about how many
// terms there are: below a few tens of thousands the terms go straight in.
// The target should be reserved for the terms first. The terms are copied
// (or moved) into a buffer of 24 bytes a term (real coefficients) while they are dealt.
template <class V, class C, class Produce>
void AddInSlotOrder(Poly<V, C>& target, std::size_t tasks, std::size_t expected, Produce&& produce,
                    SlotOrderBuffer<C>& buffer) {
  using Node = TermNode<C>;
  slot_order_detail::Deal<Node>(target, tasks, expected, produce, slot_order_detail::PassNodes<Node>(target), buffer);
}
template <class V, class C, class Produce>
void AddInSlotOrder(Poly<V, C>& target, std::size_t tasks, std::size_t expected, Produce&& produce) {
  SlotOrderBuffer<C> buffer;
  AddInSlotOrder(target, tasks, expected, produce, buffer);
}

// The same for terms that stay where they are (terms of other tables, handed
// over as lvalues): the deal holds a pointer to each, 16 bytes a term. When
// those come to more than an eighth of the target's table (and 8 MiB), the
// deal is done in passes, and `produce` is called once more for each pass
// after the first.
template <class V, class C, class Produce>
void AddBorrowedInSlotOrder(Poly<V, C>& target, std::size_t tasks, std::size_t expected, Produce&& produce) {
  using Node = slot_order_detail::BorrowedNode<C>;
  slot_order_detail::NodeBuffer<Node> buffer;
  slot_order_detail::Deal<Node>(target, tasks, expected, produce, slot_order_detail::PassNodes<Node>(target), buffer);
}

}  // namespace libkavit
