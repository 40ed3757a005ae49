// The term table of a travelling-salesman model's QUBO (the terms that
// `logical_model_poly` adds up: the objective's pairs, then every one-hot
// penalty's constant, linear terms and pairs), built in three ways:
//
//   flat      today's table (Boost's unordered_flat_map) on one thread, the
//             terms in their order and in slot order (the deal of the model);
//   concurrent Boost's concurrent_flat_map, the terms inserted by several
//             threads, then moved into a flat map; and the same with each
//             thread taking its own run of the slot-order buckets (only when
//             the Boost in the include path has it, 1.83 and later: build
//             this file by hand against another Boost to see it);
//   ordered   a table of our own: any number of slots (not a power of two),
//             24-byte entries and a byte of state a slot, a term's home slot
//             taken from the top of its hash by multiplication, the terms
//             placed in the order of their hashes (ordered linear probing),
//             built on all cores: dealt into regions of the hash, each region
//             sorted, summed and placed by one thread, what runs past a
//             region's end carried into the next one afterwards.
//
// Every table is checked entry by entry against the flat table (same terms,
// coefficients equal bit for bit), and a fingerprint of each table's
// iteration order is printed: equal fingerprints, equal orders. Prints time,
// bytes a term and the peak.
// Usage: bench_term_table [cities=100] [rounds=3]
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

#include <boost/version.hpp>

#include "bench/bench_common.hpp"
#include "core/memory.hpp"
#include "core/parallel.hpp"
#include "core/polynomial.hpp"
#include "core/slot_order.hpp"

#if __has_include(<boost/unordered/concurrent_flat_map.hpp>)
#include <boost/unordered/concurrent_flat_map.hpp>
#define BENCH_HAS_CONCURRENT 1
#endif

using namespace libkavit;

namespace {

using Node = TermNode<double>;
using Flat = BinaryPoly::Table;

std::vector<Node> TspTerms(std::uint32_t n) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0, 100);
  std::vector<double> px(n), py(n);
  for (std::uint32_t i = 0; i < n; ++i) px[i] = u(rng), py[i] = u(rng);
  double weight = 0;
  std::vector<double> d(std::size_t(n) * n);
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = 0; j < n; ++j) {
      d[i * n + j] = std::hypot(px[i] - px[j], py[i] - py[j]);
      weight = std::max(weight, d[i * n + j]);
    }
  std::vector<Node> out;
  auto add = [&](std::uint32_t a, std::uint32_t b, double c) {
    std::uint32_t v[2] = {a, b};
    out.push_back(Node{MakeTerm<Binary>(v, v + 2), c});
  };
  for (std::uint32_t t = 0; t < n; ++t)
    for (std::uint32_t i = 0; i < n; ++i)
      for (std::uint32_t j = 0; j < n; ++j)
        if (i != j) add(t * n + i, ((t + 1) % n) * n + j, d[i * n + j]);
  auto one_hot = [&](auto var) {
    out.push_back(Node{Term(), weight});
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint32_t v = var(i);
      out.push_back(Node{MakeTerm<Binary>(&v, &v + 1), -weight});
    }
    for (std::uint32_t i = 0; i < n; ++i)
      for (std::uint32_t j = i + 1; j < n; ++j) add(var(i), var(j), 2 * weight);
  };
  for (std::uint32_t t = 0; t < n; ++t) one_hot([&](std::uint32_t i) { return t * n + i; });
  for (std::uint32_t c = 0; c < n; ++c) one_hot([&](std::uint32_t i) { return i * n + c; });
  return out;
}

// ---- the ordered table ------------------------------------------------------------

class OrderedTable {
 public:
  struct Entry {
    Term term;
    double coefficient;
  };

  // Built from the terms as if each were added in turn (insert or add, an
  // entry whose sum is zero dropped).
  explicit OrderedTable(const std::vector<Node>& nodes) { Build(nodes); }
  ~OrderedTable() {
    for (std::size_t s = 0; s < total_; ++s)
      if (used_[s]) slots_[s].~Entry();
    LargeBlockAllocator<Entry>().deallocate(slots_, total_);
    std::free(used_);
  }
  OrderedTable(const OrderedTable&) = delete;
  OrderedTable& operator=(const OrderedTable&) = delete;

  std::size_t size() const noexcept { return size_; }
  std::size_t slots() const noexcept { return total_; }
  std::size_t carried() const noexcept { return carried_; }

  template <class F>
  void ForEach(F&& f) const {
    for (std::size_t s = 0; s < total_; ++s)
      if (used_[s]) f(slots_[s].term, slots_[s].coefficient);
  }

  const double* Find(const Term& t) const {
    const std::uint64_t h = t.indices.TableHash();
    for (std::size_t s = Home(h); s < total_ && used_[s]; ++s) {
      const std::uint64_t hs = slots_[s].term.indices.TableHash();
      if (hs > h) return nullptr;
      if (hs == h && slots_[s].term == t) return &slots_[s].coefficient;
    }
    return nullptr;
  }

 private:
  static constexpr unsigned kRegionBits = 12;
  static constexpr std::size_t kRegions = std::size_t(1) << kRegionBits;
  struct Ref {
    std::uint64_t hash;
    std::uint32_t index;
    bool operator<(const Ref& o) const noexcept { return hash != o.hash ? hash < o.hash : index < o.index; }
  };

  std::size_t Home(std::uint64_t h) const noexcept {
    return static_cast<std::size_t>((static_cast<unsigned __int128>(h) * capacity_) >> 64);
  }
  std::size_t RegionStart(std::size_t r) const noexcept {
    return r == kRegions ? capacity_ : Home(std::uint64_t(r) << (64 - kRegionBits));
  }

  void Build(const std::vector<Node>& nodes) {
    const std::size_t n = nodes.size();
    capacity_ = std::max<std::size_t>(n + n / 4, 64);
    // Room at the end for what the last region carries past the capacity.
    total_ = capacity_ + 1024;
    slots_ = LargeBlockAllocator<Entry>().allocate(total_);
    used_ = static_cast<std::uint8_t*>(std::calloc(total_, 1));

    // Deal references into the regions, stably (task after task).
    const unsigned tasks = TasksFor(n);
    std::vector<std::uint32_t> counts(std::size_t(tasks) * kRegions, 0);
    auto chunk = [&](unsigned k) { return std::pair{n * k / tasks, n * (k + 1) / tasks}; };
    ParallelTasks(tasks, [&](unsigned k) {
      auto [b, e] = chunk(k);
      std::uint32_t* c = &counts[std::size_t(k) * kRegions];
      for (std::size_t i = b; i < e; ++i) ++c[nodes[i].term.indices.TableHash() >> (64 - kRegionBits)];
    });
    std::vector<std::size_t> bounds(kRegions + 1, 0);
    std::vector<std::size_t> at(counts.size());
    std::size_t sum = 0;
    for (std::size_t r = 0; r < kRegions; ++r) {
      bounds[r] = sum;
      for (unsigned k = 0; k < tasks; ++k) {
        at[std::size_t(k) * kRegions + r] = sum;
        sum += counts[std::size_t(k) * kRegions + r];
      }
    }
    bounds[kRegions] = sum;
    std::vector<Ref, ScratchAllocator<Ref>> refs(n);
    ParallelTasks(tasks, [&](unsigned k) {
      auto [b, e] = chunk(k);
      std::size_t* a = &at[std::size_t(k) * kRegions];
      for (std::size_t i = b; i < e; ++i) {
        const std::uint64_t h = nodes[i].term.indices.TableHash();
        refs[a[h >> (64 - kRegionBits)]++] = Ref{h, static_cast<std::uint32_t>(i)};
      }
    });

    // Each region: sorted by hash (insertion order among equal hashes),
    // equal terms summed in insertion order, placed at the first free slot
    // from home on; what runs past the region's end is kept for the carry.
    std::vector<std::vector<Entry>> over(kRegions);
    std::vector<std::size_t> placed(kRegions, 0);
    std::atomic<std::size_t> next{0};
    ParallelTasks(tasks, [&](unsigned) {
      for (std::size_t r; (r = next.fetch_add(1, std::memory_order_relaxed)) < kRegions;) {
        Ref* b = refs.data() + bounds[r];
        Ref* e = refs.data() + bounds[r + 1];
        std::sort(b, e);
        const std::size_t end = RegionStart(r + 1);
        std::size_t pos = RegionStart(r), count = 0;
        for (Ref* p = b; p != e;) {
          Ref* q = p;
          while (q != e && q->hash == p->hash) ++q;
          // Distinct terms of one hash, each summed in insertion order.
          for (Ref* x = p; x != q; ++x) {
            if (x->index == UINT32_MAX) continue;
            const Term& t = nodes[x->index].term;
            double c = 0;
            bool any = false;
            for (Ref* y = x; y != q; ++y) {
              if (y->index == UINT32_MAX || !(nodes[y->index].term == t)) continue;
              c = any ? c + nodes[y->index].coefficient : nodes[y->index].coefficient;
              any = true;
              if (y != x) y->index = UINT32_MAX;
            }
            if (c == 0) continue;
            pos = std::max(pos, Home(x->hash));
            if (pos < end) {
              new (&slots_[pos]) Entry{t, c};
              used_[pos] = 1;
              ++pos;
            } else {
              over[r].push_back(Entry{t, c});
            }
            ++count;
          }
          p = q;
        }
        placed[r] = count;
      }
    });

    // The carry, region after region: what ran past the end of the regions
    // before (all of it hashed below this region's terms) goes in front of
    // this region's entries, which move up as far as it takes; what runs
    // past this region's end, then the region's own overflow, go on.
    std::vector<Entry> carry;
    for (std::size_t r = 0; r <= kRegions; ++r) {
      if (r < kRegions) size_ += placed[r];
      std::vector<Entry> out;
      if (!carry.empty()) {
        carried_ += carry.size();
        const std::size_t end = r < kRegions ? RegionStart(r + 1) : total_;
        std::deque<Entry> pending(std::make_move_iterator(carry.begin()), std::make_move_iterator(carry.end()));
        std::size_t pos = RegionStart(r);
        while (!pending.empty()) {
          if (pos >= end) {
            for (Entry& e : pending) out.push_back(std::move(e));
            break;
          }
          if (used_[pos]) {
            pending.push_back(std::move(slots_[pos]));
            slots_[pos].~Entry();
            used_[pos] = 0;
          }
          const std::size_t at = std::max(pos, Home(pending.front().term.indices.TableHash()));
          if (at >= end) {
            pos = at;
            continue;
          }
          new (&slots_[at]) Entry(std::move(pending.front()));
          used_[at] = 1;
          pending.pop_front();
          pos = at + 1;
        }
      }
      if (r == kRegions) {
        if (!out.empty()) {
          std::fprintf(stderr, "ordered table: tail room exhausted\n");
          std::abort();
        }
        break;
      }
      for (Entry& e : over[r]) out.push_back(std::move(e));
      carry = std::move(out);
    }
  }

  std::size_t capacity_ = 0, total_ = 0, size_ = 0, carried_ = 0;
  Entry* slots_ = nullptr;
  std::uint8_t* used_ = nullptr;
};

// ---- checks -------------------------------------------------------------------------

template <class Table>
bool SameAs(const Flat& flat, const Table& t, std::size_t size) {
  if (size != flat.size()) return false;
  bool ok = true;
  t.ForEach([&](const Term& term, double c) {
    auto it = flat.find(term);
    if (it == flat.end() || std::bit_cast<std::uint64_t>(it->second) != std::bit_cast<std::uint64_t>(c)) ok = false;
  });
  return ok;
}

struct FlatView {
  const Flat& m;
  template <class F>
  void ForEach(F&& f) const {
    for (const auto& [t, c] : m) f(t, c);
  }
};

// A fingerprint of a table's iteration order.
template <class Table>
std::uint64_t OrderPrint(const Table& t) {
  std::uint64_t h = 0;
  t.ForEach([&](const Term& term, double) { h = h * 0x100000001b3ULL ^ term.indices.TableHash(); });
  return h;
}

// Indices of the nodes, stably sorted by the top-bit bucket of their hash.
std::vector<std::uint32_t> BucketOrder(const std::vector<Node>& nodes) {
  std::vector<std::uint32_t> count(slot_order_detail::kBuckets + 1, 0);
  for (const Node& x : nodes) ++count[slot_order_detail::BucketOf(x.term) + 1];
  for (std::size_t b = 1; b < count.size(); ++b) count[b] += count[b - 1];
  std::vector<std::uint32_t> order(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) order[count[slot_order_detail::BucketOf(nodes[i].term)]++] = i;
  return order;
}

double Mb(double bytes) { return bytes / (1 << 20); }

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t cities = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 100;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::vector<Node> nodes = TspTerms(cities);
  std::printf("TSP-%u: %zu terms added, Boost %d.%d, %u threads\n", cities, nodes.size(), BOOST_VERSION / 100000,
              BOOST_VERSION / 100 % 1000, BulkThreads());

  BinaryPoly reference;
  double t_plain = 1e300, t_slot = 1e300;
  std::uint64_t plain_order = 0;
  for (int r = 0; r < rounds; ++r) {
    BinaryPoly p;
    double t0 = bench::Now();
    p.Reserve(nodes.size());
    for (const Node& x : nodes) p.AddTerm(x.term, x.coefficient);
    t_plain = std::min(t_plain, bench::Now() - t0);
    plain_order = OrderPrint(FlatView{p.terms.Mutable()});

    BinaryPoly q;
    t0 = bench::Now();
    q.Reserve(nodes.size());
    const unsigned tasks = BulkThreads();
    AddBorrowedInSlotOrder(q, tasks, nodes.size(), [&](std::size_t k, auto& sink) {
      for (std::size_t i = nodes.size() * k / tasks, e = nodes.size() * (k + 1) / tasks; i < e; ++i)
        sink.AddTerm(nodes[i].term, nodes[i].coefficient);
    });
    t_slot = std::min(t_slot, bench::Now() - t0);
    if (r == 0) reference = std::move(q);
  }
  const Flat& flat = reference.terms.Mutable();
  const double flat_bytes = flat.bucket_count() * (sizeof(Flat::value_type) + 1.0 + 1.0 / 15);
  std::printf("flat, one thread, in order      %7.1f ms  order %016llx\n", t_plain * 1e3,
              static_cast<unsigned long long>(plain_order));
  std::printf("flat, one thread, in slot order %7.1f ms  %zu terms in %zu slots, %.1f bytes a term, order %016llx\n",
              t_slot * 1e3, flat.size(), flat.bucket_count(), flat_bytes / flat.size(),
              static_cast<unsigned long long>(OrderPrint(FlatView{flat})));

#ifdef BENCH_HAS_CONCURRENT
  using Concurrent = boost::concurrent_flat_map<Term, double, TermHasher, std::equal_to<Term>,
                                                LargeBlockAllocator<std::pair<const Term, double>>>;
  for (unsigned threads : {1u, BulkThreads()}) {
    double t_ins = 1e300, t_move = 1e300;
    bool same = true;
    std::vector<unsigned long long> orders;
    for (int r = 0; r < rounds; ++r) {
      Concurrent m;
      double t0 = bench::Now();
      m.reserve(nodes.size());
      ParallelTasks(threads, [&](unsigned k) {
        for (std::size_t i = nodes.size() * k / threads, e = nodes.size() * (k + 1) / threads; i < e; ++i) {
          const double c = nodes[i].coefficient;
          m.try_emplace_or_visit(nodes[i].term, c, [c](auto& kv) { kv.second += c; });
        }
      });
      const double t1 = bench::Now();
      Flat moved(std::move(m));
      const double t2 = bench::Now();
      t_ins = std::min(t_ins, t1 - t0);
      t_move = std::min(t_move, t2 - t1);
      same = same && SameAs(flat, FlatView{moved}, moved.size());
      orders.push_back(static_cast<unsigned long long>(OrderPrint(FlatView{moved})));
    }
    std::printf("concurrent, %2u threads          %7.1f ms  + %.1f ms into a flat map, %s, orders", threads,
                t_ins * 1e3, t_move * 1e3, same ? "same entries" : "ENTRIES DIFFER");
    for (auto o : orders) std::printf(" %016llx", o);
    std::printf("\n");
  }
  // The same, each thread taking its own run of the 4096 top-bit buckets of
  // the hash, in slot order: the serial slot-order layout unless an insert
  // probes into a run another thread is filling at that moment.
  {
    const unsigned threads = BulkThreads();
    double t_ins = 1e300;
    int same_order = 0;
    for (int r = 0; r < rounds; ++r) {
      Concurrent m;
      double t0 = bench::Now();
      m.reserve(nodes.size());
      const std::vector<std::uint32_t> order = BucketOrder(nodes);
      ParallelTasks(threads, [&](unsigned k) {
        const std::size_t b = order.size() * k / threads, e = order.size() * (k + 1) / threads;
        std::size_t i = b;
        // Start and end at bucket boundaries.
        auto bucket = [&](std::size_t at) { return slot_order_detail::BucketOf(nodes[order[at]].term); };
        while (k && i < e && i > 0 && bucket(i) == bucket(i - 1)) ++i;
        std::size_t end = e;
        while (end < order.size() && end > 0 && bucket(end) == bucket(end - 1)) ++end;
        for (; i < end; ++i) {
          const Node& x = nodes[order[i]];
          const double c = x.coefficient;
          m.try_emplace_or_visit(x.term, c, [c](auto& kv) { kv.second += c; });
        }
      });
      t_ins = std::min(t_ins, bench::Now() - t0);
      Flat moved(std::move(m));
      same_order += OrderPrint(FlatView{moved}) == OrderPrint(FlatView{flat});
    }
    std::printf("concurrent, %2u threads, runs of buckets in slot order %7.1f ms, %d of %d runs in the flat order\n",
                threads, t_ins * 1e3, same_order, rounds);
  }
#else
  std::printf("concurrent: not in this Boost\n");
#endif

  double t_ord = 1e300;
  bool same = true;
  std::size_t slots = 0, carried = 0;
  std::vector<unsigned long long> orders;
  for (int r = 0; r < rounds; ++r) {
    double t0 = bench::Now();
    OrderedTable t(nodes);
    t_ord = std::min(t_ord, bench::Now() - t0);
    same = same && SameAs(flat, t, t.size());
    slots = t.slots();
    carried = t.carried();
    orders.push_back(static_cast<unsigned long long>(OrderPrint(t)));
    if (r == 0) {
      std::size_t found = 0;
      for (const auto& [term, c] : flat) found += t.Find(term) != nullptr;
      same = same && found == flat.size();
    }
  }
  std::printf("ordered, %2u threads             %7.1f ms  %zu slots, %.1f bytes a term, %zu carried, %s, orders",
              BulkThreads(), t_ord * 1e3, slots, slots * (sizeof(OrderedTable::Entry) + 1.0) / flat.size(), carried,
              same ? "same entries" : "ENTRIES DIFFER");
  for (auto o : orders) std::printf(" %016llx", o);
  std::printf("\npeak %.0f MB\n", Mb(bench::PeakRss()));
  return same ? 0 : 1;
}
